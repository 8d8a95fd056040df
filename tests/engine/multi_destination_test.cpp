// One card into several destinations in one job: each destination decides
// for itself and keeps its own lines, counts and report, while the card is
// read once for all of them (and once more to verify).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using tarnlow::testing::FaultyMount;
using tarnlow::testing::files_under;
using tarnlow::testing::kMarch5;
using tarnlow::testing::kSecond;
using tarnlow::testing::LogCapture;
using tarnlow::testing::read_file;
using tarnlow::testing::ScratchMount;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kDay = "2024/3.5.2024/";

// Camera files of every kind, named as they will be on the card.
const std::vector<std::pair<std::string, std::string>> kCameraFiles = {
    {"jpeg/gps/exiv2__FurnaceCreekInn.jpg", "IMG_0001.JPG"},
    {"jpeg/nogps/ianare__Canon_40D.jpg", "IMG_0002.JPG"},
    {"raw/exiftool__CanonRaw.cr3", "IMG_0003.CR3"},
    {"raw/exiftool__Nikon.nef", "DSC_0004.NEF"},
    {"video/mei__with-gps.mov", "MVI_0005.MOV"},
    {"heic/ianare__IMG_5195.HEIC", "IMG_0006.HEIC"},
};

void put(const std::filesystem::path& path, std::string_view bytes, std::int64_t mtime_ns) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
  set_mtime_ns(path, mtime_ns);
}

// A card, its destinations and its reports, all under one folder.
class Bench {
 public:
  explicit Bench(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_);
    tarnlow::testing::expect_ok(settings_.set("report_directory", (root_ / "reports").string()));
  }

  settings::SettingsManager& settings() { return settings_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path card() const { return root_ / "card"; }
  std::filesystem::path dest(const std::string& name) const { return root_ / name; }

  // The camera files on the card, one second apart, the last the newest.
  void fill_card(const std::filesystem::path& media) {
    for (std::size_t i = 0; i < kCameraFiles.size(); ++i) {
      put(card() / "DCIM/100TEST" / kCameraFiles[i].second,
          read_file(media / kCameraFiles[i].first),
          kMarch5 + static_cast<std::int64_t>(i) * kSecond);
    }
  }

  // The card's file i already in a destination (name, size and time: a
  // duplicate wherever it lies there).
  void already_in(const std::string& dest_name, std::size_t i) {
    const auto name = kCameraFiles[i].second;
    put(dest(dest_name) / "earlier" / name, read_file(card() / "DCIM/100TEST" / name),
        kMarch5 + static_cast<std::int64_t>(i) * kSecond);
  }

  // Another file where the card's file i would go.
  void name_taken_in(const std::string& dest_name, std::size_t i) {
    put(dest(dest_name) / kDay / kCameraFiles[i].second, "another picture", kMarch5);
  }

  std::vector<std::string> dests(const std::vector<std::string>& names) const {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back(dest(name).string());
    return paths;
  }

  std::vector<CopyResult> multi(const std::vector<std::string>& names,
                                const CopyOptions& options = {}) {
    return copy_files_to(settings_, card().string(), "CARD", dests(names), options);
  }

  std::vector<CopyResult> sequential(const std::vector<std::string>& names) {
    std::vector<CopyResult> results;
    for (const auto& path : dests(names)) {
      results.push_back(copy_files(settings_, card().string(), "CARD", path));
    }
    return results;
  }

  // Every file of a destination with its bytes.
  std::map<std::string, std::string> contents(const std::string& dest_name) const {
    std::map<std::string, std::string> files;
    for (const auto& file : files_under(dest(dest_name))) {
      files[file] = read_file(dest(dest_name) / file);
    }
    return files;
  }

  // The words of every transfer report, in name order, without when it was
  // made and the time the job took, and with this folder's path taken out.
  std::vector<std::string> reports() const {
    std::vector<std::string> texts;
    for (const auto& name : files_under(root_ / "reports")) {
      std::string text = tarnlow::testing::run_program(
          {"pdftotext", "-layout", (root_ / "reports" / name).string(), "-"});
      std::string kept;
      std::size_t at = 0;
      while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // The card's verdict counts its destinations: one job's and one
        // job per destination's differ by design.
        if (line.find("Transfer Time") == std::string::npos &&
            line.find("Generated on") == std::string::npos &&
            line.find("safe to format") == std::string::npos) {
          for (std::size_t p; (p = line.find(root_.string())) != std::string::npos;) {
            line.replace(p, root_.string().size(), "ROOT");
          }
          // Columns are laid out from every line's width: spaces vary.
          std::istringstream words(line);
          for (std::string word; words >> word;) kept += word + " ";
          kept += "\n";
        }
        at = end + 1;
      }
      texts.push_back(kept);
    }
    return texts;
  }

 private:
  std::filesystem::path root_;
  settings::SettingsManager settings_{
      root_ / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = root_})};
};

// What a job's result says, as one text, for comparing.
std::string summary(const CopyResult& r) {
  std::string text = verification_text(r) + " copied=" + std::to_string(r.files_copied) +
                     " verified=" + std::to_string(r.files_verified) +
                     " failed=" + std::to_string(r.files_failed) + " copied:";
  for (const auto& source : r.copied_sources) {
    text += " " + std::filesystem::path(source).filename().string();
  }
  text += " duplicates:";
  for (const auto& source : r.duplicate_sources) {
    text += " " + std::filesystem::path(source).filename().string();
  }
  return text;
}

std::vector<std::string> summaries(const std::vector<CopyResult>& results) {
  std::vector<std::string> texts;
  for (const auto& result : results) texts.push_back(summary(result));
  return texts;
}

// The job on a thread of its own: a failing card must not hang it.
template <typename Job>
auto within_a_minute(Job job) {
  auto running = std::async(std::launch::async, job);
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the copy job hangs";
    std::_Exit(1);  // a blocked thread cannot be joined
  }
  return running.get();
}

class MultiDestination : public ::testing::Test {
 protected:
  tarnlow::testing::ScopedTimeZone utc_{"UTC0"};
  TempDir dir_;
};

// Each destination decides for itself what it holds already; every new file
// is read whole from the card twice (the copy for all destinations that take
// it, the verification), whatever the number of destinations.
TEST_F(MultiDestination, EachDestinationDecidesForItselfAndTheCardIsReadOnceForAll) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_FUSE();
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b", "c"}}) {
    SCOPED_TRACE(names.size());
    Bench bench(dir_ / std::to_string(names.size()));
    bench.fill_card(media);
    bench.already_in("a", 0);
    bench.already_in("a", 4);
    bench.already_in("b", 5);
    const auto reads = bench.root() / "reads.log";
    tarnlow::testing::set_env("TARNLOW_FAULTY_FS_READS", reads.string().c_str());
    const auto mounted = bench.root() / "mounted";
    std::vector<CopyResult> results;
    {
      FaultyMount mount(TARNLOW_FAULTY_FS, bench.card(), mounted);
      tarnlow::testing::set_env("TARNLOW_FAULTY_FS_READS", nullptr);
      LogCapture log;
      results = within_a_minute([&] {
        return copy_files_to(bench.settings(), mounted.string(), "CARD", bench.dests(names));
      });
      const auto info = log.messages("INFO");
      EXPECT_THAT(info, Contains("Finished processing CARD. Copied: 4, Skipped: 2, Failed: 0"));
      EXPECT_THAT(info, Contains("Finished processing CARD. Copied: 5, Skipped: 1, Failed: 0"));
      // Lines about one file say which destination they are about.
      EXPECT_THAT(info, Contains("Copied: IMG_0002.JPG [" + bench.dest("a").string() + "]"));
      EXPECT_THAT(info, Contains("Checksum verified for IMG_0006.HEIC. Match successful. [" +
                                 bench.dest("a").string() + "]"));
      EXPECT_THAT(log.messages("ERROR"), IsEmpty());
    }
    ASSERT_EQ(results.size(), names.size());
    EXPECT_EQ(summary(results[0]),
              "4/4 Files Verified (SHA256) copied=4 verified=4 failed=0 copied: IMG_0006.HEIC "
              "DSC_0004.NEF IMG_0003.CR3 IMG_0002.JPG duplicates: MVI_0005.MOV IMG_0001.JPG");
    EXPECT_EQ(summary(results[1]),
              "5/5 Files Verified (SHA256) copied=5 verified=5 failed=0 copied: MVI_0005.MOV "
              "DSC_0004.NEF IMG_0003.CR3 IMG_0002.JPG IMG_0001.JPG duplicates: IMG_0006.HEIC");
    if (names.size() == 3) {
      EXPECT_EQ(results[2].files_copied, 6);
    }
    // Every destination holds every file of the card, byte for byte.
    for (const auto& name : names) {
      for (std::size_t i = 0; i < kCameraFiles.size(); ++i) {
        const auto& file = kCameraFiles[i].second;
        const auto copies = files_under(bench.dest(name));
        const auto found = std::find_if(copies.begin(), copies.end(),
                                        [&](const auto& p) { return p.ends_with("/" + file); });
        ASSERT_NE(found, copies.end()) << name << " " << file;
        EXPECT_EQ(read_file(bench.dest(name) / *found),
                  read_file(bench.card() / "DCIM/100TEST" / file));
      }
    }
    // The log is whole once the mount is gone: every file closed.
    std::map<std::string, int> whole_reads;
    std::istringstream lines(read_file(reads));
    std::string path;
    for (std::uintmax_t bytes = 0; lines >> path >> bytes;) {
      if (bytes == std::filesystem::file_size(bench.card() / path.substr(1))) ++whole_reads[path];
    }
    // The small files are read whole by the metadata reader too.
    for (const std::string name : {"IMG_0003.CR3", "MVI_0005.MOV", "IMG_0006.HEIC"}) {
      EXPECT_EQ(whole_reads["/DCIM/100TEST/" + name], 2) << name << "\n" << read_file(reads);
    }
  }
}

// The same card and destinations, run as one job and as one job per
// destination, give the same results, copies and reports.
TEST_F(MultiDestination, ResultsCopiesAndReportsEqualThoseOfOneJobPerDestination) {
  TARNLOW_REQUIRE_MEDIA(media);
  if (tarnlow::testing::run_program({"pdftotext", "-v"}, nullptr, true).empty()) {
    TARNLOW_REQUIRE_AVAILABLE(std::string("pdftotext is not installed"));
  }
  struct Case {
    const char* name;
    std::vector<std::string> dests;
    std::function<void(Bench&)> arrange;
  };
  const std::vector<Case> cases = {
      {"new card, two destinations", {"a", "b"}, [](Bench&) {}},
      {"one destination holds some files",
       {"a", "b"},
       [](Bench& b) {
         b.already_in("a", 1);
         b.already_in("a", 3);
       }},
      {"names taken, renamed",
       {"a", "b", "c"},
       [](Bench& b) {
         b.name_taken_in("b", 2);
         b.already_in("c", 2);
       }},
      {"names taken, skipped",
       {"a", "b"},
       [](Bench& b) {
         tarnlow::testing::expect_ok(b.settings().set("conflict_policy", "skip"));
         b.name_taken_in("a", 0);
         b.name_taken_in("b", 5);
       }},
      {"names taken, overwritten",
       {"a", "b"},
       [](Bench& b) {
         tarnlow::testing::expect_ok(b.settings().set("conflict_policy", "overwrite"));
         b.name_taken_in("a", 0);
       }},
      {"verification off, sorted by type",
       {"a", "b"},
       [](Bench& b) {
         tarnlow::testing::expect_ok(b.settings().set("verify_checksum", false));
         tarnlow::testing::expect_ok(b.settings().set("sort_media_types", true));
         b.already_in("b", 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench one_job(dir_ / c.name / "one");
    Bench per_destination(dir_ / c.name / "each");
    for (Bench* bench : {&one_job, &per_destination}) {
      bench->fill_card(media);
      c.arrange(*bench);
    }
    LogCapture log;
    const auto multi = one_job.multi(c.dests);
    const auto sequential = per_destination.sequential(c.dests);
    EXPECT_EQ(summaries(multi), summaries(sequential));
    for (const auto& name : c.dests) {
      EXPECT_EQ(one_job.contents(name), per_destination.contents(name)) << name;
    }
    EXPECT_EQ(one_job.reports().size(), c.dests.size());
    EXPECT_EQ(one_job.reports(), per_destination.reports());
    EXPECT_THAT(log.messages("ERROR"), IsEmpty());
  }
}

// A destination that fills up mid-file fails that file alone, leaves no
// partial copy, and goes on with the files that fit; the other destination
// completes.
TEST_F(MultiDestination, ADestinationThatFillsUpFailsAloneAndLeavesNothingPartial) {
  TARNLOW_SKIP_ON_WINDOWS("a full disk is a small tmpfs mount");
  ScratchMount small(3 << 20);
  TARNLOW_REQUIRE_AVAILABLE(std::string(small.mounted() ? "" : "a tmpfs cannot be mounted here"));
  Bench bench(dir_.path());
  std::string movie(5 << 20, '\0');
  for (std::size_t i = 0; i < movie.size(); ++i) movie[i] = static_cast<char>(i * 131 % 251);
  put(bench.card() / "DCIM/MVI_0009.MOV", movie, kMarch5 + 60 * kSecond);
  put(bench.card() / "DCIM/IMG_0001.JPG", std::string(100000, 'j'), kMarch5);
  const std::vector<std::string> dests = {small.path().string(), bench.dest("big").string()};

  LogCapture log;
  const auto results = copy_files_to(bench.settings(), bench.card().string(), "CARD", dests);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(summary(results[0]),
            "FAILED (1 errors during verification) copied=1 verified=1 failed=1 copied: "
            "IMG_0001.JPG duplicates:");
  EXPECT_EQ(summary(results[1]),
            "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: MVI_0009.MOV "
            "IMG_0001.JPG duplicates:");
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre(HasSubstr("Failed to copy " + (bench.card() / "DCIM").string() +
                                    "/MVI_0009.MOV: writing the copy failed: No space left on "
                                    "device")));
  EXPECT_THAT(log.messages("ERROR")[0], ::testing::EndsWith(" [" + dests[0] + "]"));
  EXPECT_THAT(files_under(small.path()), ElementsAre(kDay + "IMG_0001.JPG"));
  EXPECT_EQ(read_file(bench.dest("big") / kDay / "MVI_0009.MOV"), movie);
}

// A card that gives other bytes when read again fails the file in every
// destination, with one destination as with several.
TEST_F(MultiDestination, AFileTheCardReadsDifferentlyTheSecondTimeFailsEverywhere) {
  TARNLOW_REQUIRE_FUSE();
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    Bench bench(dir_ / std::to_string(count));
    put(bench.card() / "DCIM/FLAKY_01.JPG", std::string(300000, 'f'), kMarch5);
    put(bench.card() / "DCIM/GOOD_02.JPG", std::string(200000, 'g'), kMarch5);
    const auto mounted = bench.root() / "mounted";
    FaultyMount mount(TARNLOW_FAULTY_FS, bench.card(), mounted);
    const std::vector<std::string> names =
        count == 1 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
    LogCapture log;
    const auto results = within_a_minute([&] {
      return copy_files_to(bench.settings(), mounted.string(), "CARD", bench.dests(names));
    });
    std::vector<std::string> expected_errors;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(summary(results[i]),
                "FAILED (1 errors during verification) copied=1 verified=1 failed=1 copied: "
                "GOOD_02.JPG duplicates:");
      EXPECT_THAT(files_under(bench.dest(names[i])), ElementsAre(kDay + "GOOD_02.JPG"));
      expected_errors.push_back(
          "Checksum mismatch for FLAKY_01.JPG! Copied file is corrupted. Deleting copy." +
          (count == 1 ? std::string() : " [" + bench.dest(names[i]).string() + "]"));
    }
    EXPECT_THAT(log.messages("ERROR"), ElementsAreArray(expected_errors));
  }
}

// A destination on the card is refused on its own; the others are copied to.
TEST_F(MultiDestination, ADestinationOnTheCardIsRefusedAndTheOthersGoOn) {
  Bench bench(dir_.path());
  put(bench.card() / "DCIM/IMG_0001.JPG", "jpeg", kMarch5);
  const std::vector<std::string> dests = {(bench.card() / "backup").string(),
                                          bench.dest("b").string()};
  LogCapture log;
  const auto results = copy_files_to(bench.settings(), bench.card().string(), "CARD", dests);
  EXPECT_EQ(verification_text(results[0]), "Failed");
  EXPECT_EQ(verification_text(results[1]), "1/1 Files Verified (SHA256)");
  EXPECT_THAT(files_under(bench.card()), ElementsAre("DCIM/IMG_0001.JPG"));
  EXPECT_THAT(files_under(bench.dest("b")), ElementsAre(kDay + "IMG_0001.JPG"));
  EXPECT_THAT(log.messages("ERROR"), ElementsAre(HasSubstr("overlaps the card")));
}

// One folder named twice is not written twice at once: the second name finds
// the files there, as it would in a job of its own afterwards.
TEST_F(MultiDestination, AFolderNamedTwiceIsCopiedToOnceAndFoundThereTheSecondTime) {
  Bench bench(dir_.path());
  put(bench.card() / "DCIM/IMG_0001.JPG", "jpeg", kMarch5);
  put(bench.card() / "DCIM/IMG_0002.JPG", "jpeg 2", kMarch5);
  const std::vector<std::string> dests = {
      bench.dest("a").string(), (bench.dest("b") / ".." / "a").string(), bench.dest("b").string()};
  std::filesystem::create_directories(bench.dest("b"));
  LogCapture log;
  const auto results = copy_files_to(bench.settings(), bench.card().string(), "CARD", dests);
  EXPECT_EQ(summary(results[0]),
            "2/2 Files Verified (SHA256) copied=2 verified=2 failed=0 copied: IMG_0002.JPG "
            "IMG_0001.JPG duplicates:");
  EXPECT_EQ(summary(results[1]),
            "0/0 Files Verified (SHA256) copied=0 verified=0 failed=0 copied: duplicates: "
            "IMG_0002.JPG IMG_0001.JPG");
  EXPECT_EQ(results[2].files_copied, 2);
  EXPECT_THAT(files_under(bench.dest("a")),
              ElementsAre(kDay + "IMG_0001.JPG", kDay + "IMG_0002.JPG"));
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
}

// A copy that is not what was read (a failing destination disk) fails in its
// own destination only; the other keeps its verified copy.
TEST_F(MultiDestination, ACopyThatDiffersFailsInItsDestinationAlone) {
  Bench bench(dir_.path());
  put(bench.card() / "DCIM/IMG_0001.JPG", std::string(200000, 'j'), kMarch5);
  const std::string bad = bench.dest("a").string();
  CopyOptions options;
  set_hooks(options).after_copy = [&bad](const std::filesystem::path& copy) {
    if (copy.string().starts_with(bad)) {
      std::string bytes = read_file(copy);
      bytes[1000] ^= 4;
      write_file(copy, bytes);
    }
  };
  LogCapture log;
  const auto results = bench.multi({"a", "b"}, options);
  EXPECT_EQ(verification_text(results[0]), "FAILED (1 errors during verification)");
  EXPECT_EQ(verification_text(results[1]), "1/1 Files Verified (SHA256)");
  EXPECT_THAT(files_under(bench.dest("a")), IsEmpty());
  EXPECT_THAT(files_under(bench.dest("b")), ElementsAre(kDay + "IMG_0001.JPG"));
  EXPECT_THAT(log.messages("ERROR"),
              ElementsAre("Checksum mismatch for IMG_0001.JPG! Copied file is corrupted. "
                          "Deleting copy. [" +
                          bad + "]"));
}

// A card that fails while it is read fails the file in every destination,
// with the lines of one destination, and leaves no copy behind.
TEST_F(MultiDestination, AFileTheCardCannotReadWholeFailsInEveryDestination) {
  TARNLOW_REQUIRE_FUSE();
  Bench bench(dir_.path());
  put(bench.card() / "DCIM/READERR_1.JPG", std::string(5000, 'r'), kMarch5);
  put(bench.card() / "DCIM/SHORT_2.JPG", std::string(300000, 's'), kMarch5);
  put(bench.card() / "DCIM/GOOD_3.JPG", std::string(70000, 'g'), kMarch5);
  const auto mounted = bench.root() / "mounted";
  FaultyMount mount(TARNLOW_FAULTY_FS, bench.card(), mounted);
  LogCapture log;
  const auto results = within_a_minute([&] {
    return copy_files_to(bench.settings(), mounted.string(), "CARD", bench.dests({"a", "b"}));
  });
  const std::string folder = (mounted / "DCIM").string();
  std::vector<std::string> expected;
  for (const auto& name : {"a", "b"}) {
    EXPECT_THAT(files_under(bench.dest(name)), ElementsAre(kDay + "GOOD_3.JPG"));
    const std::string suffix = " [" + bench.dest(name).string() + "]";
    expected.push_back("Failed to copy " + folder +
                       "/READERR_1.JPG: reading the source failed: Input/output error: '" + folder +
                       "/READERR_1.JPG'" + suffix);
    expected.push_back("Failed to copy " + folder +
                       "/SHORT_2.JPG: the source gave 150000 of its 300000 bytes: '" + folder +
                       "/SHORT_2.JPG'" + suffix);
  }
  for (const auto& result : results) {
    EXPECT_EQ(verification_text(result), "FAILED (2 errors during verification)");
  }
  EXPECT_THAT(log.messages("ERROR"), ::testing::UnorderedElementsAreArray(expected));
}

// The progress counts the verification's read of the card as it goes, with
// one destination as with several.
TEST_F(MultiDestination, ProgressCountsTheVerificationsReadAsItGoes) {
  TARNLOW_REQUIRE_FUSE();
  for (const std::size_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    Bench bench(dir_ / std::to_string(count));
    // The job reports at most every 100 ms and reads the card in blocks of
    // 1 MiB. A card that gives 8 MiB a second holds every block at least
    // 125 ms past the report before it, however fast or loaded the machine,
    // so the verification's first block is always reported, mid-read.
    constexpr std::uint64_t kSize = 4 << 20;
    constexpr double kCardRate = 8 << 20;
    put(bench.card() / "DCIM/CLIP_0001.MOV", std::string(kSize, 's'), kMarch5);
    const auto mounted = bench.root() / "mounted";
    FaultyMount mount(TARNLOW_FAULTY_FS, bench.card(), mounted, kCardRate);
    std::vector<JobProgress> reports;
    CopyOptions options;
    options.progress = [&reports](const JobProgress& progress) { reports.push_back(progress); };
    const std::vector<std::string> names =
        count == 1 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
    const auto results = within_a_minute([&] {
      return copy_files_to(bench.settings(), mounted.string(), "CARD", bench.dests(names), options);
    });
    EXPECT_EQ(results[0].files_verified, 1);
    bool verifying_seen = false;
    for (const JobProgress& report : reports) {
      if (report.phase == JobPhase::kCopying) {
        EXPECT_LE(report.bytes_done, kSize);
      }
      if (report.phase == JobPhase::kVerifying && report.bytes_done > kSize &&
          report.bytes_done < 2 * kSize) {
        verifying_seen = true;
        for (const auto& destination : report.destinations) {
          EXPECT_EQ(destination.state, DestinationState::kVerifying);
        }
      }
      if (report.files_total > 0) {
        EXPECT_EQ(report.bytes_total, 2 * kSize);
      }
    }
    EXPECT_TRUE(verifying_seen) << "a report in the middle of the verification's read";
    EXPECT_EQ(reports.back().bytes_done, 2 * kSize);
  }
}

// Each destination's progress goes its own way and ends in its own state.
TEST_F(MultiDestination, EachDestinationsProgressEndsInItsOwnState) {
  Bench bench(dir_.path());
  put(bench.card() / "DCIM/IMG_0001.JPG", "jpeg one", kMarch5);
  put(bench.card() / "DCIM/IMG_0002.JPG", "jpeg two", kMarch5 + kSecond);
  put(bench.dest("b") / "IMG_0001.JPG", "jpeg one", kMarch5);
  // Already in both: no copy of it counts for the card.
  put(bench.card() / "DCIM/IMG_0003.JPG", "jpeg three", kMarch5 + 2 * kSecond);
  put(bench.dest("a") / "IMG_0003.JPG", "jpeg three", kMarch5 + 2 * kSecond);
  put(bench.dest("b") / "IMG_0003.JPG", "jpeg three", kMarch5 + 2 * kSecond);
  const std::vector<std::string> dests = {bench.dest("a").string(), bench.dest("b").string(),
                                          (bench.card() / "backup").string()};
  std::vector<JobProgress> reports;
  CopyOptions options;
  options.progress = [&reports](const JobProgress& progress) { reports.push_back(progress); };
  copy_files_to(bench.settings(), bench.card().string(), "CARD", dests, options);
  ASSERT_FALSE(reports.empty());
  const auto states = [](const JobProgress& report) {
    std::vector<std::string> texts;
    for (const auto& d : report.destinations) {
      texts.push_back(std::to_string(static_cast<int>(d.state)) + " " +
                      std::to_string(d.files_copied) + "/" + std::to_string(d.files_skipped) + "/" +
                      std::to_string(d.files_failed));
    }
    return texts;
  };
  using State = DestinationState;
  const auto text = [](State state, int copied, int skipped, int failed) {
    return std::to_string(static_cast<int>(state)) + " " + std::to_string(copied) + "/" +
           std::to_string(skipped) + "/" + std::to_string(failed);
  };
  // The first report: indexing the first destination; the one on the card
  // failed before anything began.
  EXPECT_THAT(states(reports.front()),
              ElementsAre(text(State::kIndexing, 0, 0, 0), text(State::kWaiting, 0, 0, 0),
                          text(State::kFailed, 0, 0, 0)));
  EXPECT_THAT(states(reports.back()),
              ElementsAre(text(State::kDone, 2, 1, 0), text(State::kDone, 1, 2, 0),
                          text(State::kFailed, 0, 0, 0)));
  // The card's files placed somewhere, each once: IMG_0001 in a alone,
  // IMG_0002 in both.
  EXPECT_EQ(reports.back().files_copied, 2);
  EXPECT_EQ(reports.back().bytes_copied, 16u);
  for (const auto& report : reports) EXPECT_EQ(report.destinations.size(), 3u);
}

// A cancel at once in the middle of a file stops the read and all three
// writers: no copy under a real name, no temporary copy, in any destination.
TEST_F(MultiDestination, ACancelMidFileLeavesNothingPartialInAnyDestination) {
  TARNLOW_REQUIRE_FUSE();
  Bench bench(dir_.path());
  put(bench.card() / "DCIM/SLOW_0002.MOV", std::string(8 << 20, 's'), kMarch5 + kSecond);
  put(bench.card() / "DCIM/IMG_0001.JPG", "jpeg", kMarch5);
  const auto mounted = bench.root() / "mounted";
  FaultyMount mount(TARNLOW_FAULTY_FS, bench.card(), mounted);
  std::stop_source stop;
  CopyOptions options;
  options.cancel = stop.get_token();
  options.progress = [&stop](const JobProgress& progress) {
    if (progress.phase == JobPhase::kCopying && progress.bytes_done > 0) stop.request_stop();
  };
  LogCapture log;
  const auto results = within_a_minute([&] {
    return copy_files_to(bench.settings(), mounted.string(), "CARD", bench.dests({"a", "b", "c"}),
                         options);
  });
  ASSERT_TRUE(stop.stop_requested());
  for (const auto& result : results) {
    EXPECT_EQ(verification_text(result), "FAILED (interrupted, 2 files not reached)");
  }
  for (const auto& name : {"a", "b", "c"}) EXPECT_THAT(files_under(bench.dest(name)), IsEmpty());
  const auto info = log.messages("INFO");
  EXPECT_EQ(std::count(info.begin(), info.end(),
                       "Interrupted processing CARD: 2 of 2 files not reached. Copied: 0, "
                       "Skipped: 0, Failed: 0"),
            3);
  EXPECT_THAT(log.messages("ERROR"), IsEmpty());
}

}  // namespace
}  // namespace tarnlow::engine
