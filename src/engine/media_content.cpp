#include "engine/media_content.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/file_io.h"
#include "engine/internal/destination_index.h"
#include "engine/media_types.h"

#ifdef _WIN32
#include <fstream>
#else
#include <unistd.h>

#include <cerrno>

#include "base/os.h"
#include "base/regular_file.h"
#endif

namespace tarnlow::engine {
namespace {

using namespace std::string_view_literals;

// Enough for every sign below and for a score of MPEG-TS packets.
constexpr std::size_t kHeadBytes = 4096;

struct Magic {
  std::size_t offset;
  std::string_view bytes;
  MediaContent content;
};

// Signs at a fixed place. TIFF and the ISO/QuickTime family need more than
// bytes in place and are told apart below.
constexpr Magic kMagics[] = {
    {0, "\xFF\xD8\xFF"sv, MediaContent::kJpeg},
    {0, "\x89PNG\r\n\x1A\n"sv, MediaContent::kPng},
    {0, "IIRO"sv, MediaContent::kRaw},  // Olympus ORF
    {0, "IIRS"sv, MediaContent::kRaw},
    {0, "MMOR"sv, MediaContent::kRaw},
    {0, "IIU\0"sv, MediaContent::kRaw},  // Panasonic RW2
    {0, "FUJIFILMCCD-RAW"sv, MediaContent::kRaw},
    {6, "HEAPCCDR"sv, MediaContent::kRaw},  // Canon CRW
    {4, "RED1"sv, MediaContent::kVideo},    // RED R3D
    {4, "RED2"sv, MediaContent::kVideo},
    {0, "\x06\x0E\x2B\x34\x02\x05\x01\x01"sv, MediaContent::kVideo},  // MXF partition pack
    {0, "\x1A\x45\xDF\xA3"sv, MediaContent::kVideo},                  // Matroska, WebM
};

// ISO base media brands of still images (HEIF, its sequences, AVIF).
constexpr std::string_view kHeifBrands[] = {"heic"sv, "heix"sv, "hevc"sv, "heim"sv, "heis"sv,
                                            "mif1"sv, "msf1"sv, "avif"sv, "avis"sv};

// Atoms a QuickTime movie without an ftyp opens with.
constexpr std::string_view kQuickTimeFirstAtoms[] = {"moov"sv, "mdat"sv, "wide"sv,
                                                     "free"sv, "skip"sv, "pnot"sv};

// A camera's JPEG thumbnail of its clip is no photo to track.
constexpr std::string_view kThumbnailExtensions[] = {".thm"sv};

template <typename Set>
bool in(const Set& set, std::string_view value) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

std::string_view text_at(std::span<const unsigned char> head, std::size_t offset,
                         std::size_t size) {
  if (offset > head.size() || head.size() - offset < size) return {};
  return {reinterpret_cast<const char*>(head.data()) + offset, size};
}

std::uint32_t big_endian_at(std::span<const unsigned char> head, std::size_t offset) {
  return static_cast<std::uint32_t>(head[offset]) << 24 |
         static_cast<std::uint32_t>(head[offset + 1]) << 16 |
         static_cast<std::uint32_t>(head[offset + 2]) << 8 | head[offset + 3];
}

// A box type or a brand: four letters, digits or spaces (a text file's
// bytes in those places rarely are, with the size before them).
bool four_cc(std::string_view code) {
  return code.size() == 4 && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ' ';
         });
}

// ISO base media (MP4, HEIF, CR3, 3GP) and QuickTime.
MediaContent iso_media(std::span<const unsigned char> head) {
  if (head.size() < 8) return MediaContent::kNone;
  const std::uint32_t size = big_endian_at(head, 0);
  const std::string_view type = text_at(head, 4, 4);
  if (type == "ftyp") {
    // size, type, major brand, minor version, then compatible brands.
    const std::string_view major = text_at(head, 8, 4);
    if (size < 16 || !four_cc(major)) return MediaContent::kNone;
    if (major == "crx ") return MediaContent::kRaw;
    if (in(kHeifBrands, major)) return MediaContent::kHeif;
    return MediaContent::kVideo;
  }
  if (!in(kQuickTimeFirstAtoms, type)) return MediaContent::kNone;
  // 0: to the end of the file; 1: a 64-bit size follows.
  if (size != 0 && size != 1 && size < 8) return MediaContent::kNone;
  // Where the next atom's header is at hand, it must be one.
  if (size >= 8 && size <= head.size() - 8 && !four_cc(text_at(head, size + 4, 4))) {
    return MediaContent::kNone;
  }
  return MediaContent::kVideo;
}

// MPEG transport stream packets: a sync byte every stride bytes from
// first, in every packet at hand, and at least three of them.
bool transport_stream(std::span<const unsigned char> head, std::size_t first, std::size_t stride) {
  std::size_t packets = 0;
  for (std::size_t at = first; at < head.size(); at += stride, ++packets) {
    if (head[at] != 0x47) return false;
  }
  return packets >= 3;
}

bool tiff(std::span<const unsigned char> head) {
  const std::string_view start = text_at(head, 0, 4);
  return start == "II*\0"sv || start == "MM\0*"sv;
}

}  // namespace

std::string_view media_content_key(MediaContent content) {
  switch (content) {
    case MediaContent::kHeif:
      return "heif";
    case MediaContent::kJpeg:
      return "jpeg";
    case MediaContent::kPng:
      return "png";
    case MediaContent::kTiff:
      return "tiff";
    case MediaContent::kRaw:
      return "raw";
    case MediaContent::kVideo:
      return "video";
    case MediaContent::kNone:
      break;
  }
  return {};
}

MediaContent media_content_of(std::span<const unsigned char> head,
                              std::string_view lower_extension) {
  for (const Magic& magic : kMagics) {
    if (text_at(head, magic.offset, magic.bytes.size()) == magic.bytes) {
      if (magic.content == MediaContent::kJpeg && in(kThumbnailExtensions, lower_extension)) {
        return MediaContent::kNone;
      }
      return magic.content;
    }
  }
  if (tiff(head)) {
    // DNG, NEF, ARW, CR2, PEF and the like are TIFF inside.
    return lower_extension == ".tif" || lower_extension == ".tiff" ? MediaContent::kTiff
                                                                   : MediaContent::kRaw;
  }
  if (text_at(head, 0, 4) == "RIFF" && text_at(head, 8, 4) == "AVI ") return MediaContent::kVideo;
  if (const MediaContent iso = iso_media(head); iso != MediaContent::kNone) return iso;
  if (transport_stream(head, 0, 188) || transport_stream(head, 4, 192)) {
    return MediaContent::kVideo;
  }
  return MediaContent::kNone;
}

MediaContent media_content_of_file(const std::string& path) {
  std::array<unsigned char, kHeadBytes> head{};
  std::size_t got = 0;
  const std::filesystem::path file = utf8_path(path);
#ifdef _WIN32
  std::ifstream in(file, std::ios::binary);
  if (!in) return MediaContent::kNone;
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  got = static_cast<std::size_t>(in.gcount());
#else
  // Opened as a regular file only: a pipe named like a photo would block.
  const UniqueFd fd(open_regular_fd(file));
  if (!fd.valid()) return MediaContent::kNone;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
#endif
  return media_content_of(std::span(head.data(), got),
                          to_lower_ascii(file_extension(file.filename().string())));
}

}  // namespace tarnlow::engine
