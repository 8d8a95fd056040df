/*
 * Checks the transfer report from the outside: a report is written to a temporary folder, then
 * read back with command-line PDF tools instead of through the writer. pdf_lines turns the file
 * into trimmed text rows and render turns its first page into pixels, so wording, order, colours
 * and fill widths are tested on the finished PDF. The fixture gives each test its own folder and
 * settings, and report_directory(settings_) carries that folder into write_transfer_report. An
 * empty returned path stands for failure, with the reason in the error log. The helpers for sizes,
 * labels and the report folder are tested directly.
 */
#include "engine/transfer_report.h"
#include "engine/report_folder.h"
#include "engine/size_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/file_io.h"
#include "base/os.h"
#include "engine/report_list.h"
#include "support/expect_ok.h"
#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {
namespace {

using settings::default_settings;
using settings::SettingsManager;
using tarnlow::testing::LogCapture;
using tarnlow::testing::run_program;
using tarnlow::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The step to the next unit comes above 1024, not at it: 1048576 bytes still read 1024.0 KB and
// one byte more reads 1.0 MB. Sizes under 1 KB stay in KB. A tie in the one decimal goes to the
// even digit: 256 bytes are 0.25 KB and give 0.2, 768 are 0.75 KB and give 0.8.
TEST(FmtSize, UnitsAndRoundingHalfToEven) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.0 KB"},
      {256, "0.2 KB"},
      {768, "0.8 KB"},
      {1024, "1.0 KB"},
      {1048576, "1024.0 KB"},
      {1048577, "1.0 MB"},
      {1073741824, "1024.0 MB"},
      {1073741825, "1.0 GB"},
      {5 * 1073741824ULL + 536870912ULL, "5.5 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fmt_size(bytes), text) << bytes;
}

// Both kinds of slash become underscores, whatever the platform. The labels . and .. are replaced
// whole, since a path would read them as folders; ..x is an ordinary file name and stays.
TEST(FileNameSafeLabel, KeepsTheNameInsideTheReportFolder) {
  EXPECT_EQ(file_name_safe_label("EOS_DIGITAL"), "EOS_DIGITAL");
  EXPECT_EQ(file_name_safe_label("a/b\\c"), "a_b_c");
  EXPECT_EQ(file_name_safe_label(".."), "__");
  EXPECT_EQ(file_name_safe_label("."), "_");
  EXPECT_EQ(file_name_safe_label("..x"), "..x");
}

// The local date, as report names carry it, so expected names fit the day the test runs. The text
// takes ten characters and a terminator, which the 16 bytes hold.
std::string today() {
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  tarnlow::local_time(now, &tm);
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return date;
}

// Blank rows are dropped and outer spaces cut, so a row's index depends on the printed text and
// not on the vertical gaps that -layout keeps. Runs of spaces between two columns stay, which is
// why callers match such rows with a pattern.
std::vector<std::string> pdf_lines(const std::filesystem::path& pdf) {
  // Starts at a failing value, so the check below passes only if run_program stores a zero exit
  // status.
  int status = -1;
  const std::string text = run_program({"pdftotext", "-layout", pdf.string(), "-"}, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // pdftotext ends a page with a form feed, which would otherwise make a row of its own or stick
    // to the start of the next one.
    const auto first = line.find_first_not_of(" \f");
    if (first == std::string::npos) continue;
    // Cannot be npos: the character at first is not a space, so last is at least first.
    const auto last = line.find_last_not_of(' ');
    lines.push_back(line.substr(first, last - first + 1));
  }
  return lines;
}

// Page 1 rendered at kDpi, as RGB rows.
constexpr int kDpi = 144;
// A pixel takes three bytes and rows follow each other from the top without padding, so pixel (x,
// y) starts at (y * width + x) * 3. The accessors expect coordinates inside the page.
struct Rendered {
  int width = 0;
  int height = 0;
  std::string rgb;

  std::array<int, 3> at_px(int x, int y) const {
    const auto i = static_cast<std::size_t>((y * width + x) * 3);
    // Through unsigned char first: where char is signed, a plain conversion would turn 240 into
    // -16.
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
  // Measured from the top left corner and cut down to a whole pixel. At 144 dpi a millimetre is
  // about 5.67 pixels, so (150, 41) reads pixel (850, 232).
  std::array<int, 3> at_mm(double x, double y) const {
    return at_px(static_cast<int>(x * kDpi / 25.4), static_cast<int>(y * kDpi / 25.4));
  }
  // The darkest pixel in a band of the page: the colour of the text there.
  std::array<int, 3> ink(double top_mm, double bottom_mm) const {
    // White to begin with, so a band without text returns white. Edge pixels blended with the
    // paper are lighter than pure ink, so the lowest channel sum picks a fully covered pixel where
    // there is one.
    std::array<int, 3> darkest{255, 255, 255};
    for (int y = static_cast<int>(top_mm * kDpi / 25.4);
         y < static_cast<int>(bottom_mm * kDpi / 25.4); ++y) {
      for (int x = 0; x < width; ++x) {
        const auto p = at_px(x, y);
        if (p[0] + p[1] + p[2] < darkest[0] + darkest[1] + darkest[2]) darkest = p;
      }
    }
    return darkest;
  }
};

// pdftoppm writes a binary PPM to its standard output: a short text header, then the raw RGB
// bytes. -singlefile limits it to the first page.
Rendered render(const std::filesystem::path& pdf) {
  Rendered page;
  std::istringstream in(
      run_program({"pdftoppm", "-r", std::to_string(kDpi), "-singlefile", pdf.string()}));
  std::string magic;
  int max = 0;
  in >> magic >> page.width >> page.height >> max;
  // Exactly one whitespace byte parts the header from the pixels. Skipping whitespace freely could
  // also eat pixel bytes of value 10 or 32, so one byte is taken here and the buffer iterators
  // read the rest unskipped.
  in.get();
  page.rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_EQ(page.rgb.size(), static_cast<std::size_t>(page.width * page.height * 3));
  return page;
}

class TransferReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips only when both signs are missing: output from the tool and a file at its usual path.
    // GTEST_SKIP returns from SetUp, so the setting below is not made and the test body does not
    // run.
    if (run_program({"pdftotext", "-v"}).empty() &&
        !std::filesystem::exists("/usr/bin/pdftotext")) {
      GTEST_SKIP() << "poppler-utils is not installed";
    }
    tarnlow::testing::expect_ok(settings_.set("report_directory", (dir_ / "reports").string()));
  }
  // Declared ahead of settings_, which is built from its path and is destroyed before it.
  TempDir dir_;
  SettingsManager settings_{
      dir_ / "settings.json",
      default_settings({.macos = false, .home = "/home/test", .base_dir = dir_.path()})};
};

// The inputs reach the page as derived figures: 3670016 bytes print as 3.5 MB; 3725.9 seconds as
// 62m 5s, the fraction dropped; 3.5 MB over that time is about 0.001 MB/s and prints 0.0; 3 of 8
// files with GPS are 37.5%, printed as 38%.
TEST_F(TransferReport, ThePdfReadsAsSpecifiedOnOnePage) {
  TransferStats stats;
  stats.files_copied = 8;
  stats.files_skipped = 3;
  stats.files_verified = 8;
  stats.bytes_copied = 3 * 1048576 + 524288;
  stats.bytes_saved = 256;
  stats.gps_count = 3;
  // In the order the breakdown prints them: photos, videos, RAW files, other.
  stats.type_counts = {5, 1, 2, 0};
  LogCapture log;
  const auto path =
      write_transfer_report(report_directory(settings_), stats, "EOS_DIGITAL", "/backup/Photos",
                            3725.9, "8/8 Files Verified (SHA256)", true);
  const auto expected = dir_ / "reports" / (today() + "_transfer_report_EOS_DIGITAL.pdf");
  ASSERT_EQ(path, expected);
  EXPECT_THAT(log.messages("INFO"), ElementsAre("Transfer report saved to: " + expected.string()));

  const auto lines = pdf_lines(path);
  // Fatal, since the checks below index the rows up to 14.
  ASSERT_EQ(lines.size(), 15u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Tarnlow Transfer Report");
  EXPECT_THAT(lines[1], tarnlow::testing::MatchesWholly("Generated on [0-9-]+ [0-9:]+"));
  EXPECT_EQ(lines[2], "Job Summary");
  EXPECT_THAT(lines[3],
              tarnlow::testing::MatchesWholly("Date: " + today() + " +Device: EOS_DIGITAL"));
  EXPECT_EQ(lines[4], "Destination Root: /backup/Photos");
  EXPECT_EQ(lines[5], "Transfer Metrics");
  EXPECT_THAT(lines[6], tarnlow::testing::MatchesWholly(
                            "Files Transferred: 8 +Total Data Transferred: 3.5 MB"));
  EXPECT_THAT(lines[7],
              tarnlow::testing::MatchesWholly("Transfer Time: 62m 5s +Average Speed: 0.0 MB/s"));
  EXPECT_THAT(lines[8], tarnlow::testing::MatchesWholly(
                            "Files Skipped \\(Duplicates\\): 3 +Data Saved by Smart Scan: 0.2 KB"));
  EXPECT_EQ(lines[9], "Content Breakdown");
  EXPECT_EQ(lines[10], "Photos: 5 | Videos: 1 | RAW Files: 2 | Other: 0");
  EXPECT_EQ(lines[11], "GPS Presence: 3 files (38%)");
  EXPECT_EQ(lines[12], "Data Verification");
  EXPECT_EQ(lines[13], "Status: 8/8 Files Verified (SHA256)");
  EXPECT_EQ(lines[14], "Errors Encountered: 0");

  int status = -1;
  const std::string info = run_program({"pdfinfo", path.string()}, &status, true);
  EXPECT_EQ(status, 0);
  // The newline after the 1 keeps a page count such as 12 from matching.
  EXPECT_THAT(info, tarnlow::testing::HasMatchOf("Pages: +1\n"));
  EXPECT_THAT(info, HasSubstr("(A4)"));
  EXPECT_THAT(info, ::testing::Not(tarnlow::testing::HasMatchOf("[Ww]arning|[Ee]rror")));
  // MuPDF opens it without complaint, and the exact strings (the double
  // spaces around the bars, the leading space of section titles) are there.
  const auto plain = dir_ / "plain.pdf";
  const std::string clean =
      run_program({"mutool", "clean", "-d", path.string(), plain.string()}, &status, true);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(clean, ::testing::Not(tarnlow::testing::HasMatchOf("warning|error")));
  // The -d option made mutool write the streams decompressed, so the text operators can be
  // searched as plain bytes.
  const std::string content = tarnlow::testing::read_file(plain);
  EXPECT_THAT(content, HasSubstr("(Photos: 5  |  Videos: 1  |  RAW Files: 2  |  Other: 0) Tj"));
  EXPECT_THAT(content, HasSubstr("( Job Summary) Tj"));
  const std::string fonts = run_program({"pdffonts", path.string()});
  EXPECT_THAT(fonts, HasSubstr("Helvetica-Bold"));
  EXPECT_THAT(fonts, ::testing::Not(HasSubstr(" yes ")));  // nothing embedded

  // Section titles are filled light grey across 190 mm; the status is green.
  const Rendered page = render(path);
  // With grey at 199 mm and white at 201 mm, the fill ends near 200 mm: a 10 mm margin plus the
  // width of 190.
  EXPECT_EQ(page.at_mm(150, 41), (std::array<int, 3>{240, 240, 240}));
  EXPECT_EQ(page.at_mm(199, 41), (std::array<int, 3>{240, 240, 240}));
  EXPECT_EQ(page.at_mm(201, 41), (std::array<int, 3>{255, 255, 255}));  // 190 mm wide
  EXPECT_EQ(page.at_mm(150, 51), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(page.ink(160, 166), (std::array<int, 3>{0, 128, 0}));
}

// Companion files (an XMP per photo) are files transferred, but neither a
// type of their own in the breakdown's four nor a file without GPS: the
// percentage is of the photos and clips.
TEST_F(TransferReport, CompanionFilesShowApartAndLeaveTheGpsShareOfThePhotos) {
  TransferStats stats;
  stats.files_copied = 8;
  stats.files_verified = 8;
  // The GPS share is taken of 8 - 4 = 4 files, so 3 with GPS give 75%; counting the companions
  // would give 38%.
  stats.companions_copied = 4;
  stats.gps_count = 3;
  stats.type_counts = {4, 0, 0, 0};
  const auto path = write_transfer_report(report_directory(settings_), stats, "EOS_DIGITAL",
                                          "/backup", 10, "8/8 Files Verified (SHA256)", true);
  const auto lines = pdf_lines(path);
  // Still 15 rows: the companion count joins the breakdown row, and the first test shows that the
  // entry is left out when there are none.
  ASSERT_EQ(lines.size(), 15u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[10], "Photos: 4 | Videos: 0 | RAW Files: 0 | Other: 0 | Companion Files: 4");
  EXPECT_EQ(lines[11], "GPS Presence: 3 files (75%)");
}

// Any failure gives red, with or without verification. Green needs verification, no failure and at
// least one copied file; the other cases are black. The status text is the same in all five, so
// the colour comes from the counts and the flag, not from the wording.
TEST_F(TransferReport, StatusColourFollowsFailuresAndVerification) {
  struct Case {
    std::int64_t copied, failed;
    bool verify;
    std::array<int, 3> colour;
  };
  const Case cases[] = {{3, 0, true, {0, 128, 0}},
                        {3, 1, true, {255, 0, 0}},
                        {3, 1, false, {255, 0, 0}},
                        {0, 0, true, {0, 0, 0}},
                        {3, 0, false, {0, 0, 0}}};
  for (const auto& c : cases) {
    TransferStats stats;
    stats.files_copied = c.copied;
    stats.files_failed = c.failed;
    const auto path =
        write_transfer_report(report_directory(settings_), stats, "CARD", "/d", 0.1,
                              "STATUS WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", c.verify);
    ASSERT_FALSE(path.empty());
    const Rendered page = render(path);
    EXPECT_EQ(page.ink(160, 166), c.colour) << c.copied << " " << c.failed << " " << c.verify;
    EXPECT_EQ(page.ink(168, 174), (std::array<int, 3>{0, 0, 0}));  // the next row is black
  }
  // Five reports on one day: the counter names.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "reports")) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order. After sorting, the name without a counter comes
  // first, because a dot sorts before an underscore.
  std::sort(names.begin(), names.end());
  const std::string stem = today() + "_transfer_report_CARD";
  EXPECT_THAT(names, ElementsAre(stem + ".pdf", stem + "_1.pdf", stem + "_2.pdf", stem + "_3.pdf",
                                 stem + "_4.pdf"));
}

// Latin-1 ends at U+00FF. The Ł of the label is U+0141 and the message must name it; the second
// call has its foreign characters in the destination instead. The é of Café is U+00E9 and passes.
TEST_F(TransferReport, TextOutsideLatin1FailsTheReportWithOneErrorLine) {
  LogCapture log;
  TransferStats stats;
  EXPECT_TRUE(write_transfer_report(report_directory(settings_), stats, "Łódź", "/d", 1, "x", true)
                  .empty());
  EXPECT_TRUE(write_transfer_report(report_directory(settings_), stats, "CARD",
                                    tarnlow::utf8_path("/backup/相机"), 1, "x", true)
                  .empty());
  const auto errors = log.messages("ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("Failed to generate transfer report: "));
  EXPECT_THAT(errors[0], HasSubstr("U+0141"));
  // A failed report may leave an empty folder but no partial file. The existence test comes first
  // because is_empty throws on a missing path.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "reports") &&
               !std::filesystem::is_empty(dir_ / "reports"));
  // Latin-1 itself is fine.
  EXPECT_FALSE(write_transfer_report(report_directory(settings_), stats, "Café", "/d", 1, "x", true)
                   .empty());
}

// A card's label is a UTF-8 text: the report's file bears it as the Reports
// list reads it back.
TEST_F(TransferReport, ALabelBeyondAsciiNamesTheReportFileAsItIsSpelled) {
  TransferStats stats;
  const std::string label = "Zoë's A7";
  const auto path =
      write_transfer_report(report_directory(settings_), stats, label, "/d", 1, "x", true);
  ASSERT_FALSE(path.empty());
  const std::string expected = today() + "_transfer_report_" + label + ".pdf";
  // Compared as UTF-8 text, since a path's native encoding differs between platforms.
  EXPECT_EQ(utf8_text(path.filename()), expected);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "reports")) {
    names.push_back(utf8_text(entry.path().filename()));
  }
  EXPECT_THAT(names, ElementsAre(expected));
  // The round trip: the label taken back out of the file name equals the one given, with its
  // space, apostrophe and ë.
  EXPECT_EQ(parse_report_name(names.front()).device, label);
}

// Only the slashes change, so ../../evil becomes .._.._evil: one file name, with no step up out of
// the folder.
TEST_F(TransferReport, ALabelWithSeparatorsStaysInTheReportFolderAndAnUnwritableFolderIsLogged) {
  TransferStats stats;
  const auto path =
      write_transfer_report(report_directory(settings_), stats, "../../evil", "/d", 1, "x", true);
  EXPECT_EQ(path.parent_path(), dir_ / "reports");
  EXPECT_EQ(path.filename(), today() + "_transfer_report_.._.._evil.pdf");

  // A plain file takes the place of the parent folder, so the report folder below it cannot be
  // created.
  tarnlow::testing::write_file(dir_ / "blocked", "a file where the folder should be");
  tarnlow::testing::expect_ok(
      settings_.set("report_directory", (dir_ / "blocked" / "reports").string()));
  LogCapture log;
  EXPECT_TRUE(write_transfer_report(report_directory(settings_), stats, "CARD", "/d", 1, "x", true)
                  .empty());
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_THAT(log.messages("ERROR")[0],
              ::testing::StartsWith("Failed to generate transfer report: "));
}

TEST(ReportDirectory, RelativeUnderTheResourceFolderAbsoluteUnchanged) {
  TempDir dir;
  SettingsManager settings(
      dir / "settings.json",
      default_settings({.macos = false, .home = "/home/test", .base_dir = dir.path()}));
#ifdef _WIN32
  // On Windows a path needs a drive to be absolute; /abs/reports would count as relative there.
  const std::string absolute = "C:/abs/reports";
#else
  const std::string absolute = "/abs/reports";
#endif
  tarnlow::testing::expect_ok(settings.set("report_directory", absolute));
  EXPECT_EQ(report_directory(settings), absolute);
  // Resolved against the working folder and not against dir, although dir is the base_dir given to
  // default_settings.
  tarnlow::testing::expect_ok(settings.set("report_directory", "reports"));
  // A development build has no assets beside it: the working folder.
  EXPECT_EQ(report_directory(settings), std::filesystem::current_path() / "reports");
}

}  // namespace
}  // namespace tarnlow::engine
