// Real cards, end to end: exFAT and FAT32 images with the camera files,
// attached as loop devices and mounted through FUSE under /media/root, as a
// desktop mounts an inserted card. The console program ingests them into two
// destinations each and ejects them; inserted again, they bring nothing new.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/copy_job.h"
#include "engine/internal/copy_hooks.h"
#include "engine/monitor.h"
#include "platform/platform_utils.h"
#include "support/card_image.h"
#include "support/console_process.h"
#include "support/expect_ok.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

using tarnlow::testing::ConsoleProcess;
using tarnlow::testing::is_mounted;
using tarnlow::testing::mtime_ns_of;
using tarnlow::testing::read_file;
using tarnlow::testing::run_quietly;
using tarnlow::testing::set_mtime_ns;
using tarnlow::testing::TempDir;
using tarnlow::testing::unique_label;
using tarnlow::testing::write_file;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using tarnlow::testing::kSecond;

using Card = tarnlow::testing::CardImage;

// Takes card images through a whole ingest in two ways. The first test starts the console program
// as a process and follows it through its log, comparing the copies with the fixtures and with the
// times read back from the card. The second runs the monitor loop in the test's own thread, with
// its services wrapped so that the card can be pulled at a chosen moment. day_folder rebuilds the
// folder a copy is expected in, from local time and without leading zeros: 5 March 2024 gives
// 2024/3.5.2024.
std::string day_folder(std::int64_t mtime_ns) {
  const std::time_t seconds = static_cast<std::time_t>(mtime_ns / kSecond);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "." +
         std::to_string(tm.tm_mday) + "." + std::to_string(tm.tm_year + 1900);
}

// Ties a file on the card to the fixture its bytes came from, so that a copy can be checked for
// content, folder and time after the card is gone.
struct CardFile {
  std::string fixture;            // under the media folder
  std::filesystem::path on_card;  // relative to the card's root
  std::int64_t mtime_ns = 0;      // as the card reports it
};

// Both cards are filled and mounted before the program starts. The log is then read in two parts:
// up to the first ejection of both cards, and what was added after they were inserted again.
TEST(RealCard, ExfatAndFat32CardsAreIngestedEjectedAndRecognisedWhenInsertedAgain) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_CARD_TOOLS();

  TempDir dir;
  std::vector<std::unique_ptr<Card>> cards;
  cards.push_back(std::make_unique<Card>(Card::Kind::kExfat, unique_label("TE"), dir.path()));
  cards.push_back(std::make_unique<Card>(Card::Kind::kFat32, unique_label("TF"), dir.path()));

  // Odd seconds: FAT keeps two-second steps, and the copy must still match.
  const std::int64_t base = 1'709'640'000LL * kSecond;  // 2024-03-05 12:00 UTC
  // Runs parallel to cards: files[c] lists what was written to cards[c].
  std::vector<std::vector<CardFile>> files(cards.size());
  const std::vector<std::string> fixtures = {
      "jpeg/gps/ianare__DSCN0010.jpg", "jpeg/nogps/ianare__Canon_40D.jpg",
      "heic/ianare__IMG_5195.HEIC", "raw/exiftool__CanonRaw.cr2", "video/exiftool__QuickTime.mov"};
  for (std::size_t c = 0; c < cards.size(); ++c) {
    cards[c]->insert();
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
      CardFile file{
          fixtures[f],
          std::filesystem::path("DCIM/100TEST") / std::filesystem::path(fixtures[f]).filename(), 0};
      const auto target = cards[c]->point() / file.on_card;
      std::filesystem::create_directories(target.parent_path());
      write_file(target,
                 read_file(media / file.fixture));  // plain writes: FUSE FAT has no sendfile
      // One day apart, so the five files belong in five day folders: in UTC, f = 0 gives 5 March
      // 12:00:03 and f = 4 gives 9 March 12:00:03.
      set_mtime_ns(target, base + static_cast<std::int64_t>(f) * 86400 * kSecond + 3 * kSecond);
      // Read back instead of reusing the value just set: FAT32 cannot hold the odd second, and the
      // copy is expected to carry the time the card reports.
      file.mtime_ns = mtime_ns_of(target);
      files[c].push_back(file);
    }
  }

  std::filesystem::create_directories(dir / "install");
  std::filesystem::create_directories(dir / "work");
  const auto program = dir / "install" / "tarnlow-console";
  std::filesystem::copy_file(TARNLOW_CONSOLE_EXE, program);
  // Each card has two destinations of its own.
  auto destinations_of = [&dir](const Card& card) {
    return std::vector<std::filesystem::path>{dir / (card.label() + "-one"),
                                              dir / (card.label() + "-two")};
  };
  nlohmann::ordered_json settings = {{"report_directory", (dir / "reports").string()},
                                     {"target_drives", {}}};
  for (const auto& card : cards) {
    const auto destinations = destinations_of(*card);
    // Two plain strings make a JSON array, not an object, so the label maps to a list of both
    // folders.
    settings["target_drives"][card->label()] = {destinations[0].string(), destinations[1].string()};
  }
  write_file(dir / "install" / "settings.json", settings.dump(4));

  ConsoleProcess console(program, dir / "work");
  for (const auto& card : cards) {
    // The ejection is the last step looked for in a card's job, so once this line is there for
    // both cards, the snapshot below holds the lines checked for each.
    ASSERT_TRUE(console.wait_for_log("Successfully ejected drive: " + card->point().string(), 180s))
        << console.log();
  }
  // Its length also marks where the second round begins.
  std::string log = console.log();
  for (std::size_t c = 0; c < cards.size(); ++c) {
    const Card& card = *cards[c];
    const std::string source = card.point().string();
    const auto destinations = destinations_of(card);
    const std::vector<std::string> in_order = {
        "[INFO] Drive detected: " + source + " [" + card.label() + "]",
        "[INFO] Target Drive Found: " + card.label() + " (" + source + ") -> " +
            destinations[0].string(),
        "[INFO] Target Drive Found: " + card.label() + " (" + source + ") -> " +
            destinations[1].string(),
        "[INFO] Finished processing " + card.label() + ". Copied: 5, Skipped: 0, Failed: 0",
        "[INFO] Finished processing " + card.label() + ". Copied: 5, Skipped: 0, Failed: 0",
        "[INFO] Auto-Eject is enabled. Attempting to eject " + card.label() + "...",
        "[INFO] Successfully ejected drive: " + source};
    // Each search starts at the previous match, so a line that stands only before it fails, while
    // lines of the other card may come in between.
    std::size_t at = 0;
    for (const auto& line : in_order) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    EXPECT_FALSE(is_mounted(card.point())) << card.label();
    for (const auto& file : files[c]) {
      for (const auto& destination : destinations) {
        // Uses the time zone of the test process, which the program has to share for the folders
        // to agree.
        const auto copy = destination / day_folder(file.mtime_ns) / file.on_card.filename();
        ASSERT_TRUE(std::filesystem::exists(copy)) << copy;
        EXPECT_EQ(read_file(copy), read_file(media / file.fixture)) << copy;
        EXPECT_EQ(mtime_ns_of(copy), file.mtime_ns) << copy;
      }
    }
  }
  EXPECT_THAT(log, ::testing::Not(HasSubstr("[ERROR]")));
  std::size_t reports = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "reports"))
    ++reports;
  // Two cards with two destinations each: 2 x 2 = 4.
  EXPECT_EQ(reports, 4u);

  // Inserted again at once, before any poll has seen them gone: a card we
  // ejected is a new insertion all the same, and every file is already there.
  for (const auto& card : cards) card->insert();
  for (const auto& card : cards) {
    // The log still holds the first round's ejection, so this waits for the second occurrence.
    ASSERT_TRUE(
        console.wait_for_log("Successfully ejected drive: " + card->point().string(), 180s, 2))
        << console.log();
  }
  // Cuts off the first round, whose "Copied: 5" lines would otherwise be searched too.
  const std::string second = console.log().substr(log.size());
  for (std::size_t c = 0; c < cards.size(); ++c) {
    EXPECT_THAT(second, HasSubstr("Finished processing " + cards[c]->label() +
                                  ". Copied: 0, Skipped: 5, Failed: 0"));
    for (const auto& file : files[c]) {
      const std::string name = file.on_card.filename().string();
      EXPECT_THAT(second, HasSubstr("Skipping " + name + " (Duplicate found at " + name + ")"));
    }
  }
  // The level in front matters: the summary line also contains "Copied: ", but not directly after
  // "[INFO] ".
  EXPECT_THAT(second, ::testing::Not(HasSubstr("[INFO] Copied: "))) << "nothing is copied twice";

  console.signal(SIGINT);
  EXPECT_EQ(console.wait_exit(60s), 0);
  EXPECT_THAT(console.log(), HasSubstr("[INFO] Stopping Tarnlow...\n"));
}

// The card is pulled while a file is being copied: the FUSE driver dies
// between the copy and its verification, as a reader does when the card
// leaves it. Every file of the card fails, no partial file stands under a
// real name, and the loop goes on polling.
TEST(RealCard, ACardPulledInTheMiddleOfACopyLeavesNothingPartialAndTheLoopGoesOn) {
  TARNLOW_REQUIRE_MEDIA(media);
  TARNLOW_REQUIRE_CARD_TOOLS();
  TempDir dir;
  Card card(Card::Kind::kExfat, unique_label("TP"), dir.path());
  card.insert();
  for (int i = 0; i < 3; ++i) {
    const auto target = card.point() / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG");
    std::filesystem::create_directories(target.parent_path());
    // Appending i bytes gives each file a different size and content, so none can be taken for a
    // duplicate of another.
    write_file(target, read_file(media / "jpeg/gps/ianare__DSCN0010.jpg") +
                           std::string(static_cast<std::size_t>(i), 'x'));
  }
  const auto destination = dir / "backup";
  settings::SettingsManager settings(
      dir / "settings.json",
      settings::default_settings({.macos = false, .home = "/h", .base_dir = dir.path()}));
  tarnlow::testing::expect_ok(settings.set("report_directory", (dir / "reports").string()));
  // The inner pair of a string and a list becomes an object entry: {label: [destination]}.
  tarnlow::testing::expect_ok(
      settings.set("target_drives", {{card.label(), {destination.string()}}}));

  engine::MonitorStop stop;
  engine::MonitorServices services;
  services.poll_pause = std::chrono::milliseconds(50);
  int polls = 0;
  // Wraps the real discovery to count the polls. The fifth call requests the stop, from inside the
  // loop and without a second thread, and still returns the real list of drives.
  services.discover = [&](const settings::Json& drives) {
    if (++polls == 5) stop.request();
    return platform::get_connected_drives(drives);
  };
  // Hands the job on to the real copy_files_to; options comes by value, so the hook is set on this
  // job's own options.
  services.copy = [&](const std::string& source, const std::string& label,
                      const std::vector<std::string>& destinations, engine::CopyOptions options) {
    // Fires when a file's bytes are copied but not yet verified. The first file thus loses its
    // source before it can be verified, and the other two can no longer be read, which makes the
    // "Failed: 3" expected below.
    set_hooks(options).after_copy = [&card](const std::filesystem::path&) { card.pull(); };
    return engine::copy_files_to(settings, source, label, destinations, options);
  };
  // Has to exist before the loop starts, to catch its messages.
  tarnlow::testing::LogCapture log;
  // Blocks until the stop is requested, so the lambdas' references to locals stay valid for the
  // whole run.
  engine::main(settings, &stop, {}, services);

  // A loop that ended with the failed job would leave fewer than five polls.
  EXPECT_EQ(polls, 5) << "the loop goes on polling";
  EXPECT_THAT(log.messages("INFO"),
              ::testing::Contains(::testing::StartsWith("Finished processing " + card.label() +
                                                        ". Copied: 0, Skipped: 0, Failed: 3")));
  const auto errors = log.messages("ERROR");
  // At least one error for each file; further ones are allowed. The check also guards errors[0]
  // below.
  ASSERT_GE(errors.size(), 3u);
  // Stops at the folder, so it holds whichever of the three files was tried first.
  EXPECT_THAT(errors[0],
              ::testing::StartsWith("Failed to copy " + (card.point() / "DCIM").string()));
  // Nothing under a real name, and no temporary copy left behind.
  std::vector<std::string> left;
  // The iterator throws on a folder that does not exist, and a job that failed throughout need not
  // have created one.
  if (std::filesystem::exists(destination)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination)) {
      // Empty day folders may remain; a regular file counts under whatever name, temporary ones
      // included.
      if (entry.is_regular_file()) left.push_back(entry.path().string());
    }
  }
  EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace
}  // namespace tarnlow
