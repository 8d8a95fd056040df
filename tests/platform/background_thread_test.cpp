#include "platform/background_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace tarnlow::platform {
namespace {

using namespace std::chrono_literals;

// Blocks until a stop is requested.
void wait_for_stop(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait(lock, stop, [] { return false; });
}

TEST(BackgroundThread, StopReachesTheBodyAndTheOwnerCollectsIt) {
  BackgroundThread thread;
  std::atomic<bool> saw_stop = false;
  ASSERT_TRUE(thread.start([&](std::stop_token stop) {
    wait_for_stop(stop);
    saw_stop = stop.stop_requested();
  }));
  EXPECT_TRUE(thread.running());
  EXPECT_FALSE(thread.finish(20ms));  // still waiting for its stop
  thread.request_stop();
  EXPECT_TRUE(thread.finish(BackgroundThread::kForever));
  EXPECT_FALSE(thread.running());
  EXPECT_TRUE(saw_stop);
}

TEST(BackgroundThread, OneThreadAtATimeAndEachRunHasAStopOfItsOwn) {
  BackgroundThread thread;
  ASSERT_TRUE(thread.start(wait_for_stop));
  EXPECT_FALSE(thread.start([](std::stop_token) { ADD_FAILURE() << "a second thread ran"; }));
  thread.request_stop();
  ASSERT_TRUE(thread.finish(BackgroundThread::kForever));

  std::promise<bool> stopped_at_start;
  ASSERT_TRUE(thread.start(
      [&](std::stop_token stop) { stopped_at_start.set_value(stop.stop_requested()); }));
  EXPECT_FALSE(stopped_at_start.get_future().get());
  EXPECT_TRUE(thread.finish(BackgroundThread::kForever));
}

TEST(BackgroundThread, TheDefaultOwnerJoinsItsThreadBeforeItGoes) {
  bool finished = false;  // the thread's last write, read after the owner
  {
    BackgroundThread thread;
    ASSERT_TRUE(thread.start([&](std::stop_token stop) {
      wait_for_stop(stop);
      // Time: a late last write, so that an owner that does not join goes first.
      std::this_thread::sleep_for(20ms);
      finished = true;
    }));
  }
  EXPECT_TRUE(finished);
}

// A thread that ignores its stop (stuck in a call that cannot be stopped)
// is left to end alone after the close wait, owning what it uses.
TEST(BackgroundThread, AStuckThreadIsLeftAfterTheCloseWait) {
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::future<void> thread_ended = ended->get_future();
  {
    BackgroundThread thread(30ms);
    ASSERT_TRUE(thread.start([released, ended](std::stop_token) {
      released.wait();
      ended->set_value();
    }));
    EXPECT_FALSE(thread.finish(10ms));
    EXPECT_TRUE(thread.running());
  }  // a join here would never return: the thread waits for the release below
  EXPECT_EQ(thread_ended.wait_for(0ms), std::future_status::timeout);
  release->set_value();
  EXPECT_EQ(thread_ended.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tarnlow::platform
