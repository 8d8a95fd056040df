/*
 * Compares walk_files with a plain recursive walk over a generated tree, then checks how it ends
 * early and what it does with odd entries. The walk takes a name filter and a callback for the
 * files found, and the tests record the callback's arguments in order, since the order is part of
 * the contract. The expected order is computed at run time because directory listing order depends
 * on the file system. Other cases stop the walk by an exception or a stop token, or give it a root
 * that is not a folder.
 */
#include "engine/file_walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

using Seen = std::vector<std::tuple<std::string, std::string, std::uintmax_t, std::int64_t>>;

// Looks at the name alone and is case-sensitive, so links and pipes ending in .jpg pass too and
// the walk has to sort them out by type.
bool is_jpeg(std::string_view name) { return name.ends_with(".jpg"); }

// A tree of uneven shape: wide and deep folders, empty ones, a linked folder.
void make_tree(const std::filesystem::path& root) {
  // The fixed seed and plain modulo give the same tree in each run. A standard distribution could
  // differ between library implementations.
  std::mt19937 rng(7);
  std::vector<std::filesystem::path> folders{root};
  for (int i = 0; i < 120; ++i) {
    // A reference into the vector: it must not be used after push_back, which may reallocate.
    // Parents are drawn from all folders made so far, which makes the depth uneven.
    const auto& parent = folders[rng() % folders.size()];
    folders.push_back(parent / ("d" + std::to_string(i)));
    std::filesystem::create_directories(folders.back());
  }
  // A chain of 12 nested folders, kept out of the random choice below. Sizes run from 0 to 11
  // bytes, so deep4/x.jpg holds 4.
  std::filesystem::path deep = root;
  for (int i = 0; i < 12; ++i) {
    deep /= "deep" + std::to_string(i);
    std::filesystem::create_directories(deep);
    write_file(deep / "x.jpg", std::string(static_cast<std::size_t>(i), 'x'));
  }
  for (int i = 0; i < 1500; ++i) {
    const auto& folder = folders[rng() % folders.size()];
    // Multiples of 3 become .txt: 500 of the 1500 files, leaving 1000 .jpg. With the 12 in the
    // deep chain, 1012 files match is_jpeg.
    write_file(folder / ("f" + std::to_string(i) + (i % 3 ? ".jpg" : ".txt")),
               std::string(rng() % 50, 'a'));
  }
  // Points at d0, which also sits directly under the root, so a walk that entered the link would
  // give d0's files twice.
  std::filesystem::create_directory_symlink(folders[1], root / "linked");
}

// The order promised: a folder's files in listing order, then each
// sub-folder in listing order, linked folders not entered.
void reference_walk(const std::filesystem::path& folder, Seen& seen) {
  // Held back until the loop ends, because a folder's own files come before anything in its
  // sub-folders.
  std::vector<std::filesystem::path> subfolders;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // is_directory() follows links, so a linked folder must be dropped before the next test would
    // take it for a real one.
    if (entry.is_symlink() && entry.is_directory()) continue;
    if (entry.is_directory()) {
      subfolders.push_back(entry.path());
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!is_jpeg(name)) continue;
    FileInfo info;
    ASSERT_TRUE(stat_file(entry.path(), &info));
    seen.emplace_back(entry.path().string(), name, info.size, info.mtime_ns);
  }
  for (const auto& sub : subfolders) reference_walk(sub, seen);
}

TEST(WalkFiles, AnyNumberOfThreadsGivesTheFilesInTheOneDepthFirstOrder) {
  TempDir dir;
  make_tree(dir.path());
  Seen expected;
  reference_walk(dir.path(), expected);
  ASSERT_GT(expected.size(), 900u);

  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    // Repeated because thread timing varies: an ordering mistake may show in only some rounds.
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", round " + std::to_string(round));
      Seen seen;
      // Atomic so that the filter may be called from several threads at once. The file callback
      // appends to a plain vector, so the test relies on those calls not overlapping.
      std::atomic<int> asked{0};
      walk_files(
          dir.path(),
          [&](std::string_view name) {
            ++asked;
            return is_jpeg(name);
          },
          [&](const std::string& path, std::string_view name, const FileInfo& info) {
            seen.emplace_back(path, std::string(name), info.size, info.mtime_ns);
          },
          {.threads = threads, .confine_links_to = {}, .problem = {}, .cancel = {}});
      ASSERT_EQ(seen, expected);
      // 1500 random files, 12 in the deep chain and the link make 1513. Real folders are not put
      // to the filter.
      EXPECT_EQ(asked.load(), 1513);  // every file once, and the link to a folder by name
    }
  }
}

TEST(WalkFiles, WithoutStatTheSameFilesComeInTheSameOrderAndOddEntriesAreStillSorted) {
  TempDir dir;
  make_tree(dir.path());
  // Its .txt name keeps it out of the results, so its 3 bytes can appear only through link.jpg.
  write_file(dir / "target.txt", "abc");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.jpg");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);

  auto walk = [&](bool stat_files, std::vector<std::string>* problems) {
    Seen seen;
    WalkOptions options;
    options.stat_files = stat_files;
    options.problem = [&](const WalkProblem& problem) { problems->push_back(problem.path); };
    walk_files(
        dir.path(), is_jpeg,
        [&](const std::string& path, std::string_view name, const FileInfo& info) {
          seen.emplace_back(path, std::string(name), info.size, info.mtime_ns);
        },
        options);
    return seen;
  };
  std::vector<std::string> stat_problems, name_problems;
  const Seen with_stat = walk(true, &stat_problems);
  const Seen names_only = walk(false, &name_problems);
  // Must hold before the loop, which indexes both lists with the same i.
  ASSERT_EQ(names_only.size(), with_stat.size());
  for (std::size_t i = 0; i < with_stat.size(); ++i) {
    EXPECT_EQ(std::get<0>(names_only[i]), std::get<0>(with_stat[i]));
    const bool is_link = std::get<1>(with_stat[i]) == "link.jpg";
    // A link is stat-ed either way (to learn what it points at); a plain
    // file is not.
    EXPECT_EQ(std::get<2>(names_only[i]), is_link ? 3u : 0u) << std::get<0>(with_stat[i]);
  }
  EXPECT_EQ(name_problems, stat_problems);
  const std::vector<std::string> expected_problems = {(dir / "dangling.jpg").string(),
                                                      (dir / "pipe.jpg").string()};
  // Sorted for the fixed list only; the comparison above already required both walks to report
  // problems in the same order.
  std::vector<std::string> sorted = name_problems;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected_problems);
}

TEST(WalkFiles, AnErrorInTheCallerStopsTheWalkAndItsHelpers) {
  TempDir dir;
  make_tree(dir.path());
  int calls = 0;
  EXPECT_THROW(walk_files(dir.path(), is_jpeg,
                          [&](const std::string&, std::string_view, const FileInfo&) {
                            // The tree has 1012 matching files, so the walk is well under way
                            // here. A final count of 100 shows that the callback was not called
                            // again after it threw.
                            if (++calls == 100) throw std::runtime_error("stop");
                          },
                          {.threads = 4, .confine_links_to = {}, .problem = {}, .cancel = {}}),
               std::runtime_error);
  EXPECT_EQ(calls, 100);
}

TEST(WalkFiles, AStopRequestEndsTheWalkWithinTheFolderUnderWay) {
  TempDir dir;
  make_tree(dir.path());
  for (unsigned threads : {1u, 4u}) {
    // A new source for each thread count, since a stop request cannot be withdrawn.
    std::stop_source stop;
    std::set<std::string> folders;
    walk_files(
        dir.path(), is_jpeg,
        [&](const std::string& path, std::string_view, const FileInfo&) {
          folders.insert(std::filesystem::path(path).parent_path().string());
          // Becomes true at the first file of the third folder. Further files of that folder may
          // still arrive and repeat the request, which has no effect; a file from a fourth folder
          // would raise the count to 4.
          if (folders.size() == 3) stop.request_stop();
        },
        {.threads = threads, .confine_links_to = {}, .problem = {}, .cancel = stop.get_token()});
    EXPECT_EQ(folders.size(), 3u) << threads << " threads: no file of a later folder";
  }
}

TEST(WalkFiles, AMissingRootOrAFileAsRootGivesNothing) {
  TempDir dir;
  write_file(dir / "file.jpg", "x");
  // The second root passes is_jpeg, so a count of zero shows that the root itself is not reported
  // as a file.
  for (const auto& root : {dir / "missing", dir / "file.jpg"}) {
    int calls = 0;
    walk_files(root, is_jpeg,
               [&](const std::string&, std::string_view, const FileInfo&) { ++calls; });
    EXPECT_EQ(calls, 0) << root;
  }
}

}  // namespace
}  // namespace tarnlow::engine
