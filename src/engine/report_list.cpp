#include "engine/report_list.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

namespace tarnlow::engine {
namespace {

// Whether text holds piece at `at`; with any_case, ASCII letters match in
// either case.
bool holds_at(const std::string& text, std::size_t at, std::string_view piece, bool any_case) {
  if (at + piece.size() > text.size()) return false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if ((any_case ? std::tolower(c) : c) != static_cast<unsigned char>(piece[i])) return false;
  }
  return true;
}

bool has_pdf_extension(const std::string& name) {
  return name.size() > 4 && holds_at(name, name.size() - 4, ".pdf", true);
}

// text without any occurrence of piece (lower case when any_case).
std::string without(const std::string& text, std::string_view piece, bool any_case) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (holds_at(text, i, piece, any_case)) {
      i += piece.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

ReportName parse_report_name(const std::string& filename) {
  static const std::string kSplit = "_report_";
  // ".pdf" in any case, like the extension match.
  const std::string stem = without(filename, ".pdf", true);
  const std::size_t first = stem.find(kSplit);
  // Exactly two parts: one "_report_" and no second one.
  if (first == std::string::npos || stem.find(kSplit, first + kSplit.size()) != std::string::npos) {
    return {"-", "Unknown"};
  }
  ReportName name{stem.substr(0, first), stem.substr(first + kSplit.size())};
  name.date = name.date.find("_transfer") == std::string::npos
                  ? "-"
                  : without(name.date, "_transfer", false);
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
    std::error_code gone;
    if (!fs::is_regular_file(path, gone)) continue;
    const fs::file_time_type modified = fs::last_write_time(path, gone);
    if (gone) continue;
    found.push_back({std::move(name), modified});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.filename > b.filename;
  });
  std::vector<ReportListing> listing;
  listing.reserve(found.size());
  for (Found& file : found) {
    ReportName parsed = parse_report_name(file.filename);
    listing.push_back({std::move(file.filename), std::move(parsed.date), std::move(parsed.device)});
  }
  return listing;
}

}  // namespace tarnlow::engine
