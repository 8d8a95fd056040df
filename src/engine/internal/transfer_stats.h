// The counters of one copy job, read by the transfer report.
#pragma once

#include <cstdint>

namespace tarnlow::engine {

// What a copied file counts as in the report's content breakdown.
enum class MediaCategory { kPhoto, kVideo, kRaw, kOther };

struct TypeCounts {
  std::int64_t photo = 0;  // "Photo"
  std::int64_t video = 0;  // "Video"
  std::int64_t raw = 0;    // "RAW"
  std::int64_t other = 0;  // "Other"

  void add(MediaCategory category) noexcept {
    switch (category) {
      case MediaCategory::kPhoto:
        ++photo;
        break;
      case MediaCategory::kVideo:
        ++video;
        break;
      case MediaCategory::kRaw:
        ++raw;
        break;
      case MediaCategory::kOther:
        ++other;
        break;
    }
  }
};

struct TransferStats {
  std::int64_t files_copied = 0;
  std::int64_t files_skipped = 0;
  std::int64_t files_failed = 0;
  std::int64_t files_verified = 0;
  std::uint64_t bytes_copied = 0;
  std::uint64_t bytes_saved = 0;
  std::int64_t gps_count = 0;
  TypeCounts type_counts;
  // Of files_copied: companion files (an XMP, a voice memo), in no type.
  std::int64_t companions_copied = 0;
};

}  // namespace tarnlow::engine
