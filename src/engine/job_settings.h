// The settings a copy job works by, read once when it starts: a switch
// flipped in the window while a card is being copied takes effect at the
// next job, and never splits one card's files between two layouts.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "engine/internal/dated_folder.h"
#include "settings/settings_manager.h"

namespace tarnlow::engine {

// What a copy does when its target's name is taken.
enum class ConflictPolicy { kRename, kSkip, kOverwrite };

// The stored values of the two option settings, by their enums' order:
// what the window's menus offer.
inline constexpr std::array<std::string_view, 3> kConflictPolicies = {"rename", "skip",
                                                                      "overwrite"};
inline constexpr std::array<std::string_view, 3> kNamingConventions = {"YYYY/M.D.YYYY",
                                                                       "YYYY/MM-DD", "M.D.YYYY"};

// The stored conflict_policy. Anything else renames, as a missing value
// does; a value that is none of the three is logged once (a WARNING naming
// it) the first time it is read.
ConflictPolicy conflict_policy_of(const settings::Json& stored);
// The stored naming_convention. Anything else names the day folders
// "YYYY/M.D.YYYY", as a missing value does, and is logged once the same way.
NamingConvention naming_convention_of(const settings::Json& stored);

// The keys of the ASC MHL creator's author, location and comment, in that
// order: texts, empty (not written) by default.
inline constexpr std::array<std::string_view, 3> kAscmhlNoteKeys = {
    "ascmhl_author", "ascmhl_location", "ascmhl_comment"};

// A note as it is stored and written: trimmed of white space at its ends.
// control names its first control character ("U+0009"), empty when it has
// none; a note with one is refused, as a generation could not carry it
// (XML has no form for most of them) or would carry it unseen.
struct AscmhlNote {
  std::string text;
  std::string control;
};
AscmhlNote ascmhl_note(std::string_view raw);

struct JobSettings {
  std::set<std::string, std::less<>> extensions;  // lower case, with the dot
  std::string destination_root;
  ConflictPolicy conflict_policy = ConflictPolicy::kRename;
  NamingConvention naming_convention = NamingConvention::kYearThenDate;
  bool sort_media_types = false;
  bool verify_checksum = true;
  bool generate_report = true;
  std::filesystem::path report_folder;  // resolved as report_directory() does
  bool write_ascmhl = false;
  // The creator's notes in each generation (kAscmhlNoteKeys); a stored
  // value that is no text or is refused by ascmhl_note is left out, and
  // logged once.
  std::string ascmhl_author;
  std::string ascmhl_location;
  std::string ascmhl_comment;
  // A photo's or clip's companion files (XMP, voice memo, thumbnail,
  // proxy) go with it.
  bool copy_companions = true;
  // The offload record's file; empty keeps no record.
  std::filesystem::path offload_record;
};

JobSettings read_job_settings(const settings::SettingsManager& settings);

}  // namespace tarnlow::engine
