/*
 * Lists the PDF reports of one folder, newest first, with the date and device taken from each
 * name; the files themselves are not opened. list_reports() gathers names and times, sorts them
 * and then has parse_report_name() split each name. A folder that cannot be read gives an empty
 * list.
 */
#include "ui/report_list.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tarnlow::ui {
namespace {

bool is_pdf_at(const std::string& text, std::size_t at) {
  static constexpr char kPdf[] = ".pdf";
  if (at + 4 > text.size()) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // tolower() is undefined for negative values, which the bytes of accented letters can be in a
    // plain char.
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != kPdf[i]) return false;
  }
  return true;
}

bool has_pdf_extension(const std::string& name) {
  // A name that is only ".pdf" does not count, and a shorter one would make the subtraction wrap.
  return name.size() > 4 && is_pdf_at(name, name.size() - 4);
}

// The name without any ".pdf" in it (any case, like the extension match).
std::string without_pdf(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  // One pass over the original name: a ".pdf" that only forms by the removal stays, so ".p.pdfdf"
  // gives ".pdf".
  for (std::size_t i = 0; i < name.size();) {
    if (is_pdf_at(name, i)) {
      i += 4;
    } else {
      out.push_back(name[i++]);
    }
  }
  return out;
}

// piece must not be empty, or the loop would find it at the same place for ever.
void erase_all(std::string& text, const std::string& piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
}

}  // namespace

ReportName parse_report_name(const std::string& filename) {
  static const std::string kSplit = "_report_";
  const std::string stem = without_pdf(filename);
  // The second search starts one character on, so overlapping ones count as two:
  // "A_report_report_B" is "Unknown".
  const std::size_t first = stem.find(kSplit);
  // Exactly two parts: one "_report_" and no second one.
  if (first == std::string::npos || stem.find(kSplit, first + 1) != std::string::npos) {
    return {"-", "Unknown"};
  }
  // "A_transfer_report_B.pdf" gives the date "A" and the device "B"; without "_transfer" the
  // device is kept and the date is "-".
  ReportName name{stem.substr(0, first), stem.substr(first + kSplit.size())};
  if (name.date.find("_transfer") == std::string::npos) {
    name.date = "-";
  } else {
    erase_all(name.date, "_transfer");
  }
  return name;
}

std::vector<ReportListing> list_reports(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  struct Found {
    std::string filename;
    fs::file_time_type modified;
  };
  std::vector<Found> found;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& path = entries->path();
    std::string name = path.filename().string();
    // Hidden names are left out, as a shell's "*.pdf" does: a card formatted
    // elsewhere leaves "._{name}.pdf" resource files that are no PDFs.
    if (name.front() == '.' || !has_pdf_extension(name)) continue;
    // An error code apart from the loop's: a file deleted meanwhile is skipped and does not end
    // the listing.
    std::error_code gone;
    if (!fs::is_regular_file(path, gone)) continue;
    const fs::file_time_type modified = fs::last_write_time(path, gone);
    if (gone) continue;
    found.push_back({std::move(name), modified});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Equal times fall back to the name, which is unique in a folder, so the order is the same at
    // each call.
    return a.modified != b.modified ? a.modified > b.modified : a.filename > b.filename;
  });
  std::vector<ReportListing> listing;
  listing.reserve(found.size());
  for (Found& file : found) {
    // Parsed before the name is moved into the listing.
    ReportName parsed = parse_report_name(file.filename);
    listing.push_back({std::move(file.filename), std::move(parsed.date), std::move(parsed.device)});
  }
  return listing;
}

}  // namespace tarnlow::ui
