// A session bus of a test's own (dbus-daemon), with the stand-in desktop
// notification service on it, recording what it is shown.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarnlow::testing {

class NotificationBus {
 public:
  // Starts the bus and the service; throws when they do not come up.
  // record: the service's file of notifications.
  NotificationBus(const std::filesystem::path& service, const std::filesystem::path& record);
  ~NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // The notifications shown so far: "summary\tbody" each.
  std::vector<std::string> shown() const;

  // Why it cannot run here (dbus-daemon missing), or empty.
  static std::string unavailable();

 private:
  std::filesystem::path record_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t service_ = -1;
};

}  // namespace tarnlow::testing

#define TARNLOW_REQUIRE_SESSION_BUS() \
  TARNLOW_REQUIRE_AVAILABLE(::tarnlow::testing::NotificationBus::unavailable())
