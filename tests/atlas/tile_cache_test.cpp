// The map's tile cache on disk: only a file that is no database or a damaged
// one is set aside, never over an earlier one; a read-only or busy file is
// used without writing.
#include "atlas/tile_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tarnlow::atlas::TileCache;
using tarnlow::testing::LogCapture;
using tarnlow::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TileCache, AReadOnlyCacheIsReadNotSetAside) {
  TARNLOW_SKIP_ON_WINDOWS("a read-only folder needs a tmpfs mount or permissions Wine enforces");
  tarnlow::testing::ScratchMount mount;
  const fs::path file = mount.path() / "map_cache.db";
  {
    TileCache cache(file);
    cache.store(3, 1, 2, "m", "tile bytes");
  }
  mount.make_read_only();
  LogCapture log;
  TileCache cache(file);
  ASSERT_TRUE(cache.open());
  EXPECT_TRUE(cache.read_only());
  EXPECT_EQ(cache.find(3, 1, 2, "m"), std::optional<std::string>("tile bytes"));
  cache.store(4, 1, 1, "m", "new");  // not written, and no error
  EXPECT_EQ(cache.find(4, 1, 1, "m"), std::nullopt);
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
  EXPECT_THAT(log.messages("WARNING"),
              ElementsAre("Map tile cache " + file.string() +
                          " is read-only: tiles are read from it but not stored."));
  EXPECT_THAT(names_in(mount.path()), ElementsAre("map_cache.db"));
}

// Another program holds the file (a rollback-journal database under an
// exclusive lock): used without writing this time, and kept.
TEST(TileCache, ABusyCacheIsUsedWithoutWritingAndKept) {
  TempDir dir;
  const fs::path file = dir / "map_cache.db";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(tarnlow::utf8_text(file).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TABLE tiles (zoom INTEGER NOT NULL, x INTEGER NOT NULL, "
                         "y INTEGER NOT NULL, style TEXT NOT NULL, image BLOB NOT NULL, "
                         "fetched INTEGER NOT NULL, PRIMARY KEY (zoom, x, y, style)) WITHOUT ROWID;"
                         "BEGIN EXCLUSIVE;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  {
    LogCapture log;
    TileCache cache(file);
    EXPECT_TRUE(cache.open());
    EXPECT_TRUE(cache.read_only());
    EXPECT_THAT(log.messages("ERROR"), IsEmpty());
    ASSERT_EQ(log.messages("WARNING").size(), 1u);
    EXPECT_THAT(log.messages("WARNING")[0],
                StartsWith("Map tile cache " + file.string() + " is busy"));
  }
  {
    // Found busy at a look-up: the next ones do not wait on it again.
    TileCache cache(file);
    const auto start = std::chrono::steady_clock::now();
    for (int x = 0; x < 5; ++x) EXPECT_EQ(cache.find(1, x, 0, "m"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("map_cache.db"));
  TileCache cache(file);
  EXPECT_FALSE(cache.read_only());
  cache.store(1, 0, 0, "m", "x");
  EXPECT_EQ(cache.find(1, 0, 0, "m"), std::optional<std::string>("x"));
}

// Over its size the cache lets the tiles fetched longest ago go, down to
// nine tenths of it; the size is counted again from the file.
TEST(TileCache, TheOldestTilesGoWhenTheCacheIsFull) {
  TempDir dir;
  const fs::path file = dir / "map_cache.db";
  const std::string bytes(10'000, 't');
  const auto batch = [&](int first) {
    std::vector<tarnlow::atlas::CachedTile> tiles;
    for (int x = first; x < first + 6; ++x) tiles.push_back({5, x, 1, "m", bytes});
    return tiles;
  };
  {
    TileCache cache(file, 100'000);
    cache.store(batch(0));
    EXPECT_EQ(cache.size(), 60'000);
    cache.store(batch(0));  // the same tiles again: replaced, not added
    EXPECT_EQ(cache.size(), 60'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // fetch times in seconds
    cache.store(batch(6));
    EXPECT_EQ(cache.size(), 90'000);
  }
  TileCache cache(file, 100'000);
  EXPECT_EQ(cache.size(), 90'000);
  int held = 0;
  for (int x = 0; x < 12; ++x) held += cache.find(5, x, 1, "m").has_value() ? 1 : 0;
  EXPECT_EQ(held, 9);
  for (int x = 6; x < 12; ++x) EXPECT_TRUE(cache.find(5, x, 1, "m")) << x;  // the newest stay
}

// A damaged file is set aside under a name of its own each time: a second
// damage never replaces the first one kept.
TEST(TileCache, DamagedFilesAreKeptAsideEachUnderANameOfItsOwn) {
  TempDir dir;
  const fs::path file = dir / "map_cache.db";
  for (const char* junk : {"first junk", "second junk"}) {
    std::ofstream(file, std::ios::binary) << std::string(8192, junk[0]) << junk;
    LogCapture log;
    TileCache cache(file);
    EXPECT_TRUE(cache.open());
    EXPECT_FALSE(cache.read_only());
    ASSERT_EQ(log.messages("ERROR").size(), 1u);
    EXPECT_THAT(log.messages("ERROR")[0], StartsWith("Map tile cache was damaged; set aside as "));
  }
  const std::vector<std::string> names = names_in(dir.path());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_THAT(names[1], StartsWith("map_cache.db.damaged-"));
  EXPECT_THAT(names[2], StartsWith("map_cache.db.damaged-"));
}

}  // namespace
