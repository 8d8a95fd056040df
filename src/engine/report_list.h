// The transfer reports in the report folder, as the Reports tab lists them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnlow::engine {

// What a report's file name says: "{date}_transfer_report_{device}.pdf".
// Other names give the Date "-" and the Device "Unknown".
struct ReportName {
  std::string date;
  std::string device;
};
ReportName parse_report_name(const std::string& filename);

struct ReportListing {
  std::string filename;
  std::string date;
  std::string device;
};

// The PDFs directly in folder, newest first (by modification time; equal
// times by name, higher first). ".pdf" is matched in any case on every
// system: a folder copied from another machine may hold "X.PDF". Hidden
// names (a leading ".") and folders are left out, and so is a file that
// vanishes while the folder is read. A missing or unreadable folder gives
// an empty list; nothing is created.
std::vector<ReportListing> list_reports(const std::filesystem::path& folder);

}  // namespace tarnlow::engine
