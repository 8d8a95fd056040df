// The one-page PDF transfer report written after each copy job.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/internal/transfer_stats.h"
#include "settings/settings_manager.h"

namespace tarnlow::engine {

// The label as it may stand in a file name: path separators and NUL become
// "_", and "." or ".." become underscores, so the name stays in its folder.
std::string file_name_safe_label(std::string_view label);

// Writes "{date}_transfer_report_{label}.pdf" (or the first free
// "..._{n}.pdf") into report_folder, creating the folder, and logs
// "Transfer report saved to: {path}". Every failure, text outside Latin-1
// included, is logged as "Failed to generate transfer report: {error}" and
// goes no further. format_verdict, when given, closes the job summary
// (whether the card may be formatted). Returns the path written, empty on
// failure.
std::filesystem::path write_transfer_report(const std::filesystem::path& report_folder,
                                            const TransferStats& stats, std::string_view label,
                                            const std::filesystem::path& dest_base,
                                            double duration_seconds,
                                            std::string_view verification_text, bool verify,
                                            std::string_view format_verdict = {});

}  // namespace tarnlow::engine
