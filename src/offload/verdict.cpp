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
  return kFailedFile;
}

std::string reason_text(Reason reason, std::int64_t n) {
  switch (reason) {
    case kFailedFile:
      return counted(n, "failed file", "failed files");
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

// ".XML, .THM": upper case, in the order first met; "no extension" for
// names without one.
std::string extensions_of(const std::vector<const CardFile*>& files) {
  std::vector<std::string> seen;
  for (const CardFile* file : files) {
    const std::string_view name = std::string_view(file->path).substr(file->path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    std::string extension = "no extension";
    if (dot != std::string_view::npos && dot + 1 < name.size() && dot > 0) {
      extension = name.substr(dot);
      for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (std::find(seen.begin(), seen.end(), extension) == seen.end()) seen.push_back(extension);
  }
  std::string text;
  for (const std::string& each : seen) text += (text.empty() ? "" : ", ") + each;
  return text;
}

}  // namespace

Verdict judge(const CardOffload& offload) {
  std::array<std::int64_t, kReasons> counts{};
  counts[kFailedFile] = offload.unreadable;
  std::int64_t tracked = 0;
  std::vector<const CardFile*> untracked;
  for (const CardFile& file : offload.files) {
    if (!file.tracked) {
      untracked.push_back(&file);
      continue;
    }
    ++tracked;
    std::optional<Reason> worst;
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
  const auto unusable =
      static_cast<std::int64_t>(std::count(offload.usable.begin(), offload.usable.end(), false));
  if (unusable > 0) {
    reasons.push_back(
        counted(unusable, "destination could not be used", "destinations could not be used"));
  }
  if (!offload.verified && counts[kUnverified] == 0 && tracked > 0) {
    reasons.push_back("verification is off");
  }
  if (!untracked.empty()) {
    reasons.push_back(fmt::format(
        "{} ({})",
        counted(static_cast<std::int64_t>(untracked.size()), "untracked file", "untracked files"),
        extensions_of(untracked)));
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
