/*
 * Draws a one-page PDF summary of a transfer and saves it under a name not yet taken.
 * write_transfer_report fixes the date and time texts, and render works out the figures and places
 * them through Page, whose cursor moves on with each cell. The whole PDF is built in memory before
 * a file is written. Problems with the text or the PDF library surface as exceptions, which
 * write_transfer_report turns into a log entry and an empty path.
 */
#include "engine/transfer_report.h"

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/app_paths.h"
#include "base/file_io.h"
#include "base/os.h"
#include "engine/size_text.h"
#include "log/log.h"

namespace tarnlow::engine {
namespace {

// UTF-8 to the Latin-1 bytes of the built-in font; throws when a character
// lies outside Latin-1 or the text is not UTF-8.
std::string to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    // The lead byte gives the length of the sequence and the top bits of the character. For "é"
    // (C3 A9), C3 leaves 3, and the loop below makes (3 << 6) | 0x29 = 0xE9, which is its Latin-1
    // byte.
    if (byte < 0x80) {
      code = byte, length = 1;
    } else if ((byte & 0xE0) == 0xC0) {
      code = byte & 0x1Fu, length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      code = byte & 0x0Fu, length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      code = byte & 0x07u, length = 4;
    } else {
      // A continuation byte with no lead byte before it also ends up here.
      throw std::runtime_error(fmt::format("'{}' is not valid UTF-8 text", utf8));
    }
    // Checked before the loop, which would otherwise read past the end of a text cut off inside a
    // character.
    if (i + length > utf8.size())
      throw std::runtime_error(fmt::format("'{}' is not valid UTF-8 text", utf8));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80)
        throw std::runtime_error(fmt::format("'{}' is not valid UTF-8 text", utf8));
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code > 0xFF) {
      throw std::runtime_error(
          fmt::format("'{}' holds the character U+{:04X}, which is outside Latin-1", utf8, code));
    }
    out.push_back(static_cast<char>(code));
    i += length;
  }
  return out;
}

std::tm local_now() {
  std::tm tm{};
  local_time(std::time(nullptr), &tm);
  return tm;
}

// PDF lengths are in points, 72 to the inch of 25.4 mm: the page width of 210 mm becomes about
// 595.3 points.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPageWidthMm = 210.0;
constexpr double kPageHeightMm = 297.0;
constexpr double kMarginMm = 10.0;

enum class Align { kLeft, kCentre };
enum class Style { kRegular, kBold, kItalic };

// Only notes the error and returns, so no exception is thrown through the C library. Page::check
// throws it later from C++ code. The first error is kept because later ones may merely follow from
// it.
void on_hpdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user_data) {
  auto* first = static_cast<std::string*>(user_data);
  if (first->empty()) *first = fmt::format("PDF writer error 0x{:04X} (detail {})", error, detail);
}

// One page of single-line cells with a cursor, in millimetres from the top
// left, drawn on libharu with its built-in Helvetica family.
class Page {
 public:
  Page() : pdf_(HPDF_New(&on_hpdf_error, &error_), &HPDF_Free) {
    if (!pdf_) throw std::runtime_error("the PDF writer could not start");
    HPDF_SetCompressionMode(pdf_.get(), HPDF_COMP_ALL);
    HPDF_SetInfoAttr(pdf_.get(), HPDF_INFO_CREATOR, "Tarnlow");
    HPDF_SetInfoAttr(pdf_.get(), HPDF_INFO_TITLE, "Tarnlow Transfer Report");
    page_ = HPDF_AddPage(pdf_.get());
    HPDF_Page_SetWidth(page_, static_cast<HPDF_REAL>(kPageWidthMm * kPointsPerMm));
    HPDF_Page_SetHeight(page_, static_cast<HPDF_REAL>(kPageHeightMm * kPointsPerMm));
    // The light grey that filled cells are painted with; it stays the current fill colour between
    // cells.
    fill_rgb(240, 240, 240);
    check();
  }

  void font(Style style, double size_pt) {
    const char* name = style == Style::kBold     ? "Helvetica-Bold"
                       : style == Style::kItalic ? "Helvetica-Oblique"
                                                 : "Helvetica";
    // Remembered because cell needs the size to place the baseline.
    font_size_pt_ = size_pt;
    HPDF_Page_SetFontAndSize(page_, HPDF_GetFont(pdf_.get(), name, "WinAnsiEncoding"),
                             static_cast<HPDF_REAL>(size_pt));
  }

  void text_rgb(int r, int g, int b) { text_rgb_ = {r / 255.0, g / 255.0, b / 255.0}; }

  void cell(double w, double h, const std::string& latin1, Align align, bool fill, bool ends_line) {
    if (fill) {
      // The cursor counts down from the top, but PDF counts up from the bottom and wants the lower
      // edge. A cell at y 10 with height 15 starts at 297 - 10 - 15 = 272 mm.
      HPDF_Page_Rectangle(page_, pt(x_), pt(kPageHeightMm - y_ - h), pt(w), pt(h));
      HPDF_Page_Fill(page_);
    }
    if (!latin1.empty()) {
      // The library measures in points, hence the division. Centred text 80 mm wide in a 200 mm
      // cell at x 10 starts at 10 + 60 = 70 mm; left-aligned text is set in by 1 mm.
      const double width_mm = HPDF_Page_TextWidth(page_, latin1.c_str()) / kPointsPerMm;
      const double text_x = align == Align::kCentre ? x_ + (w - width_mm) / 2 : x_ + 1.0;
      // Baseline: the cell's middle plus 0.3 of the font size.
      const double baseline = y_ + h / 2 + 0.3 * font_size_pt_ / kPointsPerMm;
      HPDF_Page_SetRGBFill(page_, static_cast<HPDF_REAL>(text_rgb_[0]),
                           static_cast<HPDF_REAL>(text_rgb_[1]),
                           static_cast<HPDF_REAL>(text_rgb_[2]));
      HPDF_Page_BeginText(page_);
      HPDF_Page_TextOut(page_, pt(text_x), pt(kPageHeightMm - baseline), latin1.c_str());
      HPDF_Page_EndText(page_);
      // Text and rectangles share one fill colour in PDF, so the grey is put back or the next
      // filled cell would take the text's colour.
      fill_rgb(240, 240, 240);
    }
    if (ends_line) {
      x_ = kMarginMm;
      y_ += h;
    } else {
      x_ += w;
    }
    // Drawing calls above do not test their results; an error any of them reported is thrown here.
    check();
  }

  // The text in lines no wider than width_mm at the current font, broken
  // at spaces (a word wider than a line stands alone).
  std::vector<std::string> wrapped(const std::string& latin1, double width_mm) const {
    std::vector<std::string> lines;
    std::string current;
    std::size_t at = 0;
    while (at <= latin1.size()) {
      // Past the last space find gives npos, which min turns into the text's length. For "aa bb"
      // the words end at 2 and 5, and at then becomes 6, which ends the loop.
      const std::size_t end = std::min(latin1.find(' ', at), latin1.size());
      const std::string word = latin1.substr(at, end - at);
      const std::string longer = current.empty() ? word : current + " " + word;
      // An empty current line takes any word, which is how one that is too wide gets a line to
      // itself instead of an empty line before it.
      if (!current.empty() &&
          HPDF_Page_TextWidth(page_, longer.c_str()) / kPointsPerMm > width_mm) {
        lines.push_back(current);
        current = word;
      } else {
        current = longer;
      }
      at = end + 1;
    }
    // The loop stores a line only when the next word overflows it, so the last one is added here.
    // An empty text gives no lines.
    if (!current.empty()) lines.push_back(current);
    return lines;
  }

  void gap(double h) {
    // Also returns to the left margin, so a gap after an unfinished row starts a new one.
    x_ = kMarginMm;
    y_ += h;
  }

  std::string bytes() {
    if (HPDF_SaveToStream(pdf_.get()) != HPDF_OK) check();
    std::string out(HPDF_GetStreamSize(pdf_.get()), '\0');
    // In: the room in the buffer. Out: the bytes really read, to which the string is then cut.
    auto size = static_cast<HPDF_UINT32>(out.size());
    HPDF_ReadFromStream(pdf_.get(), reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    out.resize(size);
    check();
    return out;
  }

 private:
  static HPDF_REAL pt(double mm) { return static_cast<HPDF_REAL>(mm * kPointsPerMm); }
  void fill_rgb(int r, int g, int b) {
    HPDF_Page_SetRGBFill(page_, static_cast<HPDF_REAL>(r / 255.0),
                         static_cast<HPDF_REAL>(g / 255.0), static_cast<HPDF_REAL>(b / 255.0));
  }
  void check() const {
    if (!error_.empty()) throw std::runtime_error(error_);
  }

  std::string error_;  // the first error the writer reported
  // The document holds the address of error_ from HPDF_New on. Declared after error_, it is freed
  // before that string goes; for the same reason a Page must not be moved once built.
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> pdf_;
  HPDF_Page page_ = nullptr;
  double x_ = kMarginMm;
  double y_ = kMarginMm;
  double font_size_pt_ = 12;
  std::array<double, 3> text_rgb_{0, 0, 0};
};

std::string render(const TransferStats& stats, std::string_view label,
                   const std::filesystem::path& dest_base, double duration_seconds,
                   std::string_view verification_text, bool verify, std::string_view format_verdict,
                   const std::string& date, const std::string& stamp) {
  // Both parts are rounded down: 125.7 seconds is shown as "2m 5s".
  const auto minutes = static_cast<long long>(std::floor(duration_seconds / 60));
  const auto seconds = static_cast<long long>(std::floor(std::fmod(duration_seconds, 60)));
  // Needs a duration above zero. 1048576000 bytes in 10 seconds give 100 MB/s, counted in units of
  // 1048576 bytes.
  const double speed = static_cast<double>(stats.bytes_copied) / 1048576.0 / duration_seconds;
  // Of the photos and clips: a companion file carries no position of its own.
  const std::int64_t media_copied = stats.files_copied - stats.companions_copied;
  // With 14 files copied, 2 of them companions, and 3 with GPS, this is 3 / 12 = 25%. When only
  // companions or nothing was copied it is 0 rather than a division by zero.
  const double gps_percent = media_copied > 0 ? static_cast<double>(stats.gps_count) /
                                                    static_cast<double>(media_copied) * 100
                                              : 0.0;

  Page page;
  // Any text outside Latin-1, such as in a device label or a destination path, throws here and
  // ends the whole report.
  auto line = [&page](double w, double h, std::string_view text, bool ends_line) {
    page.cell(w, h, to_latin1(text), Align::kLeft, false, ends_line);
  };
  // Leaves the regular 11 point font set, which the lines under the heading rely on.
  auto section = [&page](std::string_view title) {
    page.font(Style::kBold, 14);
    page.cell(190, 10, to_latin1(title), Align::kLeft, true, true);
    page.font(Style::kRegular, 11);
    page.gap(2);
  };

  page.font(Style::kBold, 20);
  page.cell(200, 15, "Tarnlow Transfer Report", Align::kCentre, false, true);
  page.font(Style::kItalic, 10);
  page.cell(200, 5, to_latin1("Generated on " + stamp), Align::kCentre, false, true);
  page.gap(10);

  section(" Job Summary");
  // Two cells of 95 mm share a row of 190 mm; only the second ends the line.
  line(95, 8, "Date: " + date, false);
  line(95, 8, fmt::format("Device: {}", label), true);
  line(190, 8, "Destination Root: " + dest_base.string(), true);
  if (!format_verdict.empty()) {
    // Green only for "safe": "not safe" and "unknown" both say wait.
    const bool safe = format_verdict.find(" is safe to format") != std::string_view::npos;
    safe ? page.text_rgb(0, 128, 0) : page.text_rgb(200, 0, 0);
    // Converted first, because widths are measured on the encoded text. 188 is the cell's 190 mm
    // less the 1 mm inset on either side.
    for (const std::string& part : page.wrapped(to_latin1(format_verdict), 188)) {
      page.cell(190, 6, part, Align::kLeft, false, true);
    }
    page.text_rgb(0, 0, 0);
  }
  page.gap(5);

  section(" Transfer Metrics");
  line(95, 8, fmt::format("Files Transferred: {}", stats.files_copied), false);
  line(95, 8, "Total Data Transferred: " + fmt_size(stats.bytes_copied), true);
  line(95, 8, fmt::format("Transfer Time: {}m {}s", minutes, seconds), false);
  line(95, 8, "Average Speed: " + fixed_point(speed, 1) + " MB/s", true);
  line(95, 8, fmt::format("Files Skipped (Duplicates): {}", stats.files_skipped), false);
  line(95, 8, "Data Saved by Smart Scan: " + fmt_size(stats.bytes_saved), true);
  page.gap(5);

  section(" Content Breakdown");
  const TypeCounts& types = stats.type_counts;
  std::string breakdown = fmt::format("Photos: {}  |  Videos: {}  |  RAW Files: {}  |  Other: {}",
                                      types.photo, types.video, types.raw, types.other);
  if (stats.companions_copied > 0) {
    breakdown += fmt::format("  |  Companion Files: {}", stats.companions_copied);
  }
  line(190, 8, breakdown, true);
  line(190, 8,
       fmt::format("GPS Presence: {} files ({}%)", stats.gps_count, fixed_point(gps_percent, 0)),
       true);
  page.gap(5);

  section(" Data Verification");
  // Green needs a verified run that copied something without failures, and red needs at least one
  // failure. Anything else, such as a run without verification, stays black.
  if (stats.files_failed == 0 && stats.files_copied > 0 && verify) {
    page.text_rgb(0, 128, 0);
  } else if (stats.files_failed > 0) {
    page.text_rgb(255, 0, 0);
  }
  line(190, 8, fmt::format("Status: {}", verification_text), true);
  page.text_rgb(0, 0, 0);
  line(190, 8, fmt::format("Errors Encountered: {}", stats.files_failed), true);
  return page.bytes();
}

}  // namespace

std::string file_name_safe_label(std::string_view label) {
  // These two names mean folders to a path, so they become "_" and "__".
  if (label == "." || label == "..") return std::string(label.size(), '_');
  std::string safe(label);
  for (char& c : safe) {
    // Keeps the label a single path component: "A/B" becomes "A_B". Working byte by byte is sound
    // for UTF-8, where bytes of multi-byte characters are all 0x80 or above.
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return safe;
}

std::filesystem::path write_transfer_report(const std::filesystem::path& folder,
                                            const TransferStats& stats, std::string_view label,
                                            const std::filesystem::path& dest_base,
                                            double duration_seconds,
                                            std::string_view verification_text, bool verify,
                                            std::string_view format_verdict) {
  // The empty path is how callers learn that no report was written; the reason goes to the log
  // only.
  const auto failed = [](std::string_view why) {
    log::engine().error("Failed to generate transfer report: {}", why);
    return std::filesystem::path();
  };
  try {
    std::filesystem::create_directories(folder);  // throws filesystem_error

    char date[16];
    const std::tm day = local_now();
    std::strftime(date, sizeof date, "%Y-%m-%d", &day);
    char stamp[32];
    const std::tm now = local_now();
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now);

    // Rendered before any file is opened, so a report that cannot be drawn leaves no file behind.
    const std::string pdf = render(stats, label, dest_base, duration_seconds, verification_text,
                                   verify, format_verdict, date, stamp);

    const std::string stem =
        fmt::format("{}_transfer_report_{}", date, file_name_safe_label(label));
    // Tries the plain name, then "_1", "_2" and so on, so earlier reports of the same day and
    // device are kept.
    for (int counter = 0;; ++counter) {
      const std::filesystem::path path =
          folder /
          utf8_path(counter == 0 ? stem + ".pdf" : fmt::format("{}_{}.pdf", stem, counter));
      const Status written = write_new_file(path, pdf);
      if (written.is_ok()) {
        log::engine().info("Transfer report saved to: {}", path.string());
        return path;
      }
      // Only a name already taken leads to another try; any other error would likely repeat with
      // each name, so it ends the loop.
      if (written.os_error() != std::errc::file_exists) return failed(written.message());
    }
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace tarnlow::engine
