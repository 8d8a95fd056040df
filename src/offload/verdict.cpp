#include "offload/verdict.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tarnlow::offload {
namespace {

std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The reasons a file is not safe, worst first; a file counts once, under
// the worst that befell it in any destination.
enum Reason : std::size_t {
  kFailedFile,
  kMissingDrive,
  kNotReached,
  kDiffers,
  kUnconfirmed,
  kNameTaken,
  kUnverified,
  kReasons,
};

std::optional<Reason> reason_of(CopyState state) {
  switch (state) {
    case CopyState::kFailed:
      return kFailedFile;
    case CopyState::kNotReached:
      return kNotReached;
    case CopyState::kFoundDifferent:
      return kDiffers;
    case CopyState::kFoundUnconfirmed:
      return kUnconfirmed;
    case CopyState::kNameTaken:
      return kNameTaken;
    case CopyState::kCopiedUnverified:
      return kUnverified;
    case CopyState::kCopied:
    case CopyState::kFoundRecorded:
    case CopyState::kFoundConfirmed:
      return std::nullopt;
  }
  // Reached only by a value outside the enum, which then counts as a failure and not as a
  // confirmed copy.
  return kFailedFile;
}

std::string reason_text(Reason reason, std::int64_t n) {
  switch (reason) {
    case kFailedFile:
      return counted(n, "failed file", "failed files");
    case kMissingDrive:
      return counted(n, "file whose copy is on a missing drive",
                     "files whose copies are on a missing drive");
    case kNotReached:
      return counted(n, "file not reached", "files not reached");
    case kDiffers:
      return counted(n, "file whose existing copy differs", "files whose existing copies differ");
    case kUnconfirmed:
      return counted(n, "unconfirmed duplicate", "unconfirmed duplicates");
    case kNameTaken:
      return counted(n, "file skipped for a taken name", "files skipped for a taken name");
    case kUnverified:
      return counted(n, "unverified copy", "unverified copies");
    case kReasons:
      break;
  }
  return {};
}

// A card file's extension as it stands, dot included; "" for a name
// without one (".profile", "NOTES", "NAME.").
std::string_view extension_of(const CardFile& file) {
  const std::string_view name = std::string_view(file.path).substr(file.path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size() || dot == 0) return {};
  return name.substr(dot);
}

// ASCII letters only: a camera's names are ASCII.
std::string ascii_case(std::string_view text, bool upper) {
  std::string folded(text);
  for (char& c : folded) {
    const auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
  }
  return folded;
}

// ".XML, .THM": upper case, in the order first met; "no extension" for
// names without one.
std::string extensions_of(const std::vector<const CardFile*>& files) {
  std::vector<std::string> seen;
  for (const CardFile* file : files) {
    const std::string_view dotted = extension_of(*file);
    std::string extension = dotted.empty() ? "no extension" : ascii_case(dotted, true);
    if (std::find(seen.begin(), seen.end(), extension) == seen.end()) seen.push_back(extension);
  }
  std::string text;
  for (const std::string& each : seen) text += (text.empty() ? "" : ", ") + each;
  return text;
}

// What an untracked file is by its content (CardFile::media_kind), named
// for the user. A key this build does not know counts as no media.
struct MediaNoun {
  std::string_view key;
  std::string_view one;
  std::string_view many;
};
constexpr MediaNoun kMediaNouns[] = {
    {"heif", "HEIF photo", "HEIF photos"}, {"jpeg", "JPEG photo", "JPEG photos"},
    {"png", "PNG image", "PNG images"},    {"tiff", "TIFF image", "TIFF images"},
    {"raw", "RAW photo", "RAW photos"},    {"video", "video clip", "video clips"},
};

const MediaNoun* noun_of(std::string_view media_kind) {
  for (const MediaNoun& noun : kMediaNouns) {
    if (!media_kind.empty() && noun.key == media_kind) return &noun;
  }
  return nullptr;
}

// Untracked photos or clips of one kind and one extension (letter case
// aside): the extension the user would add to the tracked ones.
struct MediaGroup {
  const MediaNoun* noun;
  std::string extension;  // upper case; empty for names without one
  std::int64_t files = 0;
};

// "5 HEIF photos (.HIF) are not tracked: add .hif under Settings". Names
// without an extension cannot be tracked by one: they are only counted.
std::string media_reason(const MediaGroup& group) {
  const std::string what = counted(group.files, group.noun->one, group.noun->many);
  const std::string_view verb = group.files == 1 ? "is" : "are";
  if (group.extension.empty()) {
    return fmt::format("{} without an extension {} not tracked", what, verb);
  }
  return fmt::format("{} ({}) {} not tracked: add {} under Settings", what, group.extension, verb,
                     ascii_case(group.extension, false));
}

}  // namespace

Verdict judge(const CardOffload& offload) {
  std::array<std::int64_t, kReasons> counts{};
  counts[kFailedFile] = offload.unreadable;
  std::int64_t tracked = 0;
  std::vector<const CardFile*> untracked;
  const auto missing_drive = [&](std::size_t i) {
    return i < offload.drive_missing.size() && offload.drive_missing[i];
  };
  std::int64_t missing_drives = 0;
  for (std::size_t i = 0; i < offload.destinations.size(); ++i) {
    if (missing_drive(i)) ++missing_drives;
  }
  for (const CardFile& file : offload.files) {
    if (!file.tracked) {
      untracked.push_back(&file);
      continue;
    }
    ++tracked;
    std::optional<Reason> worst;
    if (missing_drives > 0) worst = kMissingDrive;
    for (std::size_t i = 0; i < file.copies.size(); ++i) {
      if (i < offload.usable.size() && !offload.usable[i]) continue;  // counted once below
      const auto reason = reason_of(file.copies[i].state);
      if (reason && (!worst || *reason < *worst)) worst = reason;
    }
    if (worst) ++counts[*worst];
  }
  std::vector<std::string> reasons;
  for (std::size_t i = 0; i < kReasons; ++i) {
    if (counts[i] > 0) reasons.push_back(reason_text(static_cast<Reason>(i), counts[i]));
  }
  if (offload.appeared > 0) {
    reasons.push_back(fmt::format("{} on the card during the ingest",
                                  counted(offload.appeared, "file appeared", "files appeared")));
  }
  if (offload.unlisted > 0) {
    // Each one's ERROR line says why (a name XML cannot hold, a copy that
    // could not be read).
    reasons.push_back(fmt::format("{} out of the ASC MHL manifest",
                                  counted(offload.unlisted, "file left", "files left")));
  }
  if (offload.manifests_failed > 0) {
    reasons.push_back(
        fmt::format("the ASC MHL manifest of {} could not be written",
                    counted(offload.manifests_failed, "destination", "destinations")));
  }
  const auto unusable =
      static_cast<std::int64_t>(std::count(offload.usable.begin(), offload.usable.end(), false)) -
      missing_drives;
  if (missing_drives > 0 && tracked == 0) {
    reasons.push_back(counted(missing_drives, "destination is on a missing drive",
                              "destinations are on a missing drive"));
  }
  if (unusable > 0) {
    reasons.push_back(
        counted(unusable, "destination could not be used", "destinations could not be used"));
  }
  if (!offload.verified && counts[kUnverified] == 0 && tracked > 0) {
    reasons.push_back("verification is off");
  }
  // Photos and clips first, by kind and extension as first met: each says
  // how to track it. The rest are named by extension alone.
  std::vector<MediaGroup> media;
  std::vector<const CardFile*> rest;
  for (const CardFile* file : untracked) {
    const MediaNoun* noun = noun_of(file->media_kind);
    if (noun == nullptr) {
      rest.push_back(file);
      continue;
    }
    std::string extension = ascii_case(extension_of(*file), true);
    auto group = std::find_if(media.begin(), media.end(), [&](const MediaGroup& each) {
      return each.noun == noun && each.extension == extension;
    });
    if (group == media.end()) group = media.insert(media.end(), {noun, std::move(extension), 0});
    ++group->files;
  }
  for (const MediaGroup& group : media) reasons.push_back(media_reason(group));
  if (!rest.empty()) {
    reasons.push_back(fmt::format(
        "{} ({})",
        counted(static_cast<std::int64_t>(rest.size()), "untracked file", "untracked files"),
        extensions_of(rest)));
  }
  if (offload.destinations.empty()) reasons.push_back("it has no destinations");
  if (reasons.empty()) {
    return {Safety::kSafe,
            fmt::format("{} is safe to format: every one of its {} has a verified copy in {}.",
                        offload.label, counted(tracked, "file", "files"),
                        counted(static_cast<std::int64_t>(offload.destinations.size()),
                                "destination", "destinations"))};
  }
  std::string joined;
  for (const std::string& reason : reasons) joined += (joined.empty() ? "" : ", ") + reason;
  return {Safety::kNotSafe, fmt::format("{} is not safe to format: {}.", offload.label, joined)};
}

Verdict unknown_verdict(std::string_view label, std::string_view why) {
  return {Safety::kUnknown,
          fmt::format("Whether {} is safe to format is unknown: {}.", label, why)};
}

}  // namespace tarnlow::offload
