// "tarnlow-console verify FOLDER" as a person runs it: a destination with
// an ASC MHL history checked, a rotten file, a missing and an unrecorded
// one found, and the exit code a script can act on; an ingest's manifests
// read by the schema and the reference tool; a destination without
// manifests checked against the offload record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ascmhl/history.h"
#include "engine/copy_job.h"
#include "hash/xxh128.h"
#include "support/ascmhl_reference.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/matchers.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

const tarnlow::ascmhl::Creator kCreator{.tool = "Tarnlow",
                                        .version = "1.3.2",
                                        .hostname = "host",
                                        .author = {},
                                        .location = {},
                                        .comment = {}};

using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;
using tarnlow::testing::read_file;
using tarnlow::testing::run_program;
using tarnlow::testing::run_quietly;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;

// The console's lines end as the system's text does.
#ifdef _WIN32
constexpr const char* kEol = "\r\n";
#else
constexpr const char* kEol = "\n";
#endif

std::string verify(const std::filesystem::path& folder, int* status) {
  return run_program({TARNLOW_CONSOLE_EXE, "verify", folder.string()}, status);
}

void flip_a_bit(const std::filesystem::path& file) {
  std::string bytes = read_file(file);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
  write_file(file, bytes);
}

// A card ingested into two destinations; its offload record, and the
// console's, in this test's own data folder.
class Ingested : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnlow::testing::set_env("XDG_DATA_HOME", (dir_ / "data").string().c_str());
    tarnlow::testing::expect_ok(settings_.set("generate_report", false));
    for (std::size_t i = 0; i < 3; ++i) {
      const auto file = dir_ / "card/DCIM/100CANON" / ("IMG_000" + std::to_string(i) + ".JPG");
      std::filesystem::create_directories(file.parent_path());
      std::string bytes(20000 + i * 777, '\0');
      for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 31 + i);
      write_file(file, bytes);
      set_mtime_ns(file, kMarch5 + static_cast<std::int64_t>(i) * kSecond);
    }
  }
  void TearDown() override { tarnlow::testing::set_env("XDG_DATA_HOME", nullptr); }

  std::vector<engine::CopyResult> ingest(bool manifests) {
    tarnlow::testing::expect_ok(settings_.set("write_ascmhl", manifests));
    return engine::copy_files_to(settings_, (dir_ / "card").string(), "CARD",
                                 {(dir_ / "a").string(), (dir_ / "b").string()});
  }

  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
  settings::SettingsManager settings_{
      dir_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
};

// Each destination gets a generation of the files the ingest placed, which
// the schema accepts, the reference tool reads and checks hash by hash, and
// in which both it and "verify" find one flipped bit.
TEST_F(Ingested, ManifestsAreReadByTheSchemaAndTheReferenceToolAndRotIsFound) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  const std::filesystem::path reference = tarnlow::testing::ascmhl_reference();
  const auto results = ingest(true);
  ASSERT_EQ(results[0].files_copied, 3);
  ASSERT_EQ(results[1].files_copied, 3);
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    const auto root = dir_ / name;
    std::vector<std::filesystem::path> generations;
    for (const auto& entry : std::filesystem::directory_iterator(root / "ascmhl")) {
      if (entry.path().extension() == ".mhl") generations.push_back(entry.path());
    }
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_THAT(generations[0].filename().string(),
                tarnlow::testing::MatchesWholly(std::string("0001_") + name +
                                                "_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}Z\\.mhl"));
    const std::string generation = read_file(generations[0]);
    EXPECT_THAT(generation, HasSubstr("<path size=\"20000\""));
    EXPECT_THAT(generation, HasSubstr("<process>transfer</process>"));
    int status = -1;
    std::string said =
        run_program({"xmllint", "--noout", "--nonet", "--schema",
                     (reference / "xsd" / "ASCMHL.xsd").string(), generations[0].string()},
                    &status, true);
    EXPECT_EQ(status, 0) << said;
    said = run_program({(reference / "run-ascmhl").string(), "info", root.string()}, &status, true);
    EXPECT_EQ(status, 0) << said;
    EXPECT_THAT(said, HasSubstr("Generation 1")) << said;

    // The reference tool re-hashes every file against the history as it
    // makes a generation of its own: on a copy, so ours stays as written.
    const auto copy = dir_ / "copies" / name;
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy(root, copy, std::filesystem::copy_options::recursive);
    said =
        run_program({(reference / "run-ascmhl").string(), "create", "-h", "xxh128", copy.string()},
                    &status, true);
    EXPECT_EQ(status, 0) << said;
    EXPECT_THAT(said, ::testing::Not(HasSubstr("mismatch"))) << said;

    said = verify(root, &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_THAT(said, HasSubstr("3 of 3 files match their history in " + root.string() + "."));
  }

  const auto photo = dir_ / "a/2024/3.5.2024/IMG_0001.JPG";
  flip_a_bit(photo);
  const auto rotten = dir_ / "rotten";
  std::filesystem::copy(dir_ / "a", rotten, std::filesystem::copy_options::recursive);
  int status = -1;
  std::string said =
      run_program({(reference / "run-ascmhl").string(), "create", "-h", "xxh128", rotten.string()},
                  &status, true);
  EXPECT_NE(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("IMG_0001.JPG")) << said;
  said = verify(dir_ / "a", &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, HasSubstr("CHANGED: 2024/3.5.2024/IMG_0001.JPG (xxh128 "));
  EXPECT_THAT(said, HasSubstr("2 of 3 files match"));
}

// A destination whose year folder a DIT already sealed: the ingest's photos
// go into that folder's history, and the destination's generation
// references its new generation, so that the reference tool's check of the
// whole destination finds each photo where it looks for it.
TEST_F(Ingested, PhotosInsideASealedFolderGoIntoItsHistory) {
  TARNLOW_REQUIRE_AVAILABLE(tarnlow::testing::ascmhl_reference_missing());
  const std::filesystem::path reference = tarnlow::testing::ascmhl_reference();
  std::filesystem::create_directories(dir_ / "a/2024");
  write_file(dir_ / "a/2024/notes.txt", "sealed before the ingest");
  int status = -1;
  std::string said = run_program(
      {(reference / "run-ascmhl").string(), "create", "-h", "xxh128", (dir_ / "a/2024").string()},
      &status, true);
  ASSERT_EQ(status, 0) << said;
  const auto results = ingest(true);
  ASSERT_EQ(results[0].files_copied, 3);
  const std::vector<tarnlow::ascmhl::ChainEntry> year =
      tarnlow::ascmhl::read_chain(dir_ / "a/2024");
  ASSERT_EQ(year.size(), 2u);
  EXPECT_THAT(read_file(dir_ / "a/2024/ascmhl" / year[1].path),
              HasSubstr(">3.5.2024/IMG_0001.JPG</path>"));
  const std::vector<tarnlow::ascmhl::ChainEntry> top = tarnlow::ascmhl::read_chain(dir_ / "a");
  ASSERT_EQ(top.size(), 1u);
  const std::string generation = read_file(dir_ / "a/ascmhl" / top[0].path);
  EXPECT_THAT(generation, HasSubstr("<path>2024/ascmhl/" + year[1].path + "</path>"));
  EXPECT_THAT(generation, ::testing::Not(HasSubstr("IMG_0001.JPG")));
  said = run_program(tarnlow::testing::ascmhl_verify_command(dir_ / "a"), &status, true);
  EXPECT_EQ(status, 0) << said;
}

// Without manifests the offload record holds each verified copy's hashes:
// "verify" finds rot, a missing copy and a file the record never saw.
TEST_F(Ingested, WithoutManifestsVerifyChecksTheOffloadRecord) {
  ingest(false);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/ascmhl"));
  int status = -1;
  std::string said = verify(dir_ / "a", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("3 of 3 files match their history in " + (dir_ / "a").string()));

  flip_a_bit(dir_ / "a/2024/3.5.2024/IMG_0002.JPG");
  std::filesystem::remove(dir_ / "a/2024/3.5.2024/IMG_0000.JPG");
  write_file(dir_ / "a/2024/3.5.2024/notes.txt", "mine");
  said = verify(dir_ / "a", &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, HasSubstr("CHANGED: 2024/3.5.2024/IMG_0002.JPG (xxh128 "));
  EXPECT_THAT(said, HasSubstr(std::string("MISSING: 2024/3.5.2024/IMG_0000.JPG") + kEol));
  EXPECT_THAT(said, HasSubstr(std::string("UNRECORDED: 2024/3.5.2024/notes.txt") + kEol));
  EXPECT_THAT(said, HasSubstr("1 of 4 files match"));
  // The other destination is untouched.
  said = verify(dir_ / "b", &status);
  EXPECT_EQ(status, 0) << said;
}

TEST(ConsoleVerify, EveryFileMatchesUntilOneRotsGoesOrComesUnrecorded) {
  TempDir dir;
  const auto root = dir / "Photos";
  std::vector<ascmhl::HashEntry> entries;
  for (const std::string name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
    std::filesystem::create_directories(root / "2024");
    const std::string bytes(4096, name.back());
    write_file(root / "2024" / name, bytes);
    entries.push_back({.path = "2024/" + name,
                       .size = bytes.size(),
                       .modified = static_cast<std::time_t>(
                           tarnlow::testing::mtime_ns_of(root / "2024" / name) / kSecond),
                       .xxh128 = hash::xxh128_hex(bytes)});
  }
  ascmhl::add_generation(root, entries, kCreator, 1709640000);

  int status = -1;
  std::string said = verify(root, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_THAT(said, HasSubstr("2 of 2 files match their history in " + root.string() + "."));

  std::string bytes = read_file(root / "2024/IMG_0001.JPG");
  bytes[100] = static_cast<char>(bytes[100] ^ 0x04);
  write_file(root / "2024/IMG_0001.JPG", bytes);
  std::filesystem::remove(root / "2024/IMG_0002.JPG");
  write_file(root / "2024/IMG_0003.JPG", "new");
  said = verify(root, &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, HasSubstr("CHANGED: 2024/IMG_0001.JPG (xxh128 "));
  EXPECT_THAT(said, HasSubstr(std::string("MISSING: 2024/IMG_0002.JPG") + kEol));
  EXPECT_THAT(said, HasSubstr(std::string("UNRECORDED: 2024/IMG_0003.JPG") + kEol));
  EXPECT_THAT(said, HasSubstr("0 of 3 files match"));

  // Nothing to check: exit 2, and a word on standard error.
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "verify", (dir / "none").string()}), 2);
  std::filesystem::create_directories(dir / "plain");
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "verify", (dir / "plain").string()}), 2);
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "verify"}), 2);
  EXPECT_EQ(run_quietly({TARNLOW_CONSOLE_EXE, "--help"}), 2);
}

// What verify prints comes from the folder and the history: a name with
// an escape sequence reaches the terminal escaped. And a history that lists
// nothing, in a folder that holds nothing, is nothing to check, not a match.
TEST(ConsoleVerify, NamesArePrintedEscapedAndAnEmptyHistoryIsNothingToCheck) {
  TARNLOW_SKIP_ON_WINDOWS("Windows forbids control characters in names");
  TempDir dir;
  const auto root = dir / "Photos";
  std::filesystem::create_directories(root);
  ascmhl::add_generation(root, {}, kCreator, 1709640000);
  int status = -1;
  std::string said = run_program({TARNLOW_CONSOLE_EXE, "verify", root.string()}, &status, true);
  EXPECT_EQ(status, 2) << said;
  EXPECT_THAT(said, HasSubstr("nothing to check"));
  EXPECT_THAT(said, ::testing::Not(HasSubstr("0 of 0 files match")));

  write_file(root / "IMG\x1b[2J_0001.JPG", "unrecorded");
  said = verify(root, &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, HasSubstr("UNRECORDED: IMG\\x1b[2J_0001.JPG"));
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
}

}  // namespace
}  // namespace tarnlow
