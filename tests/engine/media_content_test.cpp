// A file's kind by its first bytes: every camera format the ingest may
// meet under an extension it does not track, and the near misses (sidecars,
// audio, a camera's own catalog, cut-off headers) that must stay "not media".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "engine/media_content.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::engine {

// Failures show the key, not the enum's bytes.
void PrintTo(MediaContent content, std::ostream* out) {
  *out << '"' << media_content_key(content) << '"';
}

namespace {

using namespace std::string_literals;
using tarnlow::testing::TempDir;
using tarnlow::testing::write_file;

// Runs the check on bytes in memory; the span points into head, which must outlive the call. The
// default .bin names no media kind, so the answer then rests on the bytes.
MediaContent of(const std::string& head, std::string_view extension = ".bin") {
  return media_content_of(
      std::span(reinterpret_cast<const unsigned char*>(head.data()), head.size()), extension);
}

// A big-endian 32-bit size, as ISO and QuickTime boxes begin.
std::string be32(std::uint32_t n) {
  // Each cast keeps the low eight bits of what was shifted down, so 1000 (0x3E8) becomes 00 00 03
  // E8. The braces list four characters, so zero bytes stay in the string.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// 16 counts the size, the word ftyp, a four-character major brand and the minor version, so "heic"
// with "mif1heic" gives a box of 24 bytes. An empty free box follows, so that something well
// formed stands where the first box ends.
std::string ftyp(const std::string& major, const std::string& compatible = "isom") {
  return be32(static_cast<std::uint32_t>(16 + compatible.size())) + "ftyp" + major + be32(0) +
         compatible + be32(8) + "free";
}

// Packets of a transport stream: a sync byte every stride bytes from first.
std::string stream(std::size_t packets, std::size_t first, std::size_t stride) {
  // Filled with FF so that no stray 47 stands between the sync bytes. stream(8, 4, 192) is 1540
  // bytes long, with sync bytes at 4, 196, 388 and so on.
  std::string bytes(first + packets * stride, '\xFF');
  for (std::size_t i = 0; i < packets; ++i) bytes[first + i * stride] = '\x47';
  return bytes;
}

TEST(MediaContent, SyntheticHeadersGiveTheirKindAndNearMissesNone) {
  // The s suffix keeps the zero bytes, where a plain literal would end at the first. The asterisk
  // is 42, the TIFF mark, and the 8 is the offset of the first directory, each in the byte order
  // that II or MM announces.
  const std::string tiff_le = "II*\0\x08\0\0\0"s + std::string(16, '\0');
  const std::string tiff_be = "MM\0*\0\0\0\x08"s + std::string(16, '\0');
  struct Case {
    const char* name;
    std::string head;
    std::string extension;
    MediaContent expected;
  };
  // The bytes decide first: a JPEG named .hif is still a JPEG. The extension settles what they
  // leave open: the same TIFF header is kTiff as .tif or .tiff, and kRaw as .nef or without an
  // extension. It can also rule a file out, as .thm does for a clip's thumbnail. QuickTime atoms
  // are laid end to end by their sizes: the 16 bytes of moov take in mvhd and lead to trak, and an
  // mdat of size 0 runs to the end of the file.
  const std::vector<Case> cases = {
      {"JPEG",
       "\xFF\xD8\xFF\xE1\0\x10"
       "Exif"s,
       ".hif", MediaContent::kJpeg},
      {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, ".bin", MediaContent::kPng},
      {"HEIF heic", ftyp("heic", "mif1heic"), ".hif", MediaContent::kHeif},
      {"HEIF heix (Canon, Sony)", ftyp("heix", "mif1heix"), ".hif", MediaContent::kHeif},
      {"HEIF sequence", ftyp("msf1", "msf1hevc"), ".bin", MediaContent::kHeif},
      {"HEIF mif1", ftyp("mif1", "heic"), ".bin", MediaContent::kHeif},
      {"AVIF", ftyp("avif", "mif1avif"), ".bin", MediaContent::kHeif},
      {"Canon CR3", ftyp("crx ", "crx isom"), ".bin", MediaContent::kRaw},
      {"MP4", ftyp("isom", "isomavc1"), ".lrv", MediaContent::kVideo},
      {"XAVC", ftyp("XAVC", "XAVCiso6"), ".bin", MediaContent::kVideo},
      {"3GP", ftyp("3gp4", "3gp4"), ".bin", MediaContent::kVideo},
      {"QuickTime ftyp (and BRAW)", ftyp("qt  ", "qt  "), ".braw", MediaContent::kVideo},
      {"QuickTime moov first", be32(16) + "moov" + be32(8) + "mvhd" + be32(8) + "trak", ".bin",
       MediaContent::kVideo},
      {"QuickTime wide then mdat", be32(8) + "wide" + be32(1000) + "mdat", ".bin",
       MediaContent::kVideo},
      {"QuickTime mdat to the end", be32(0) + "mdat" + std::string(8, '\x55'), ".bin",
       MediaContent::kVideo},
      {"TIFF as .tif", tiff_le, ".tif", MediaContent::kTiff},
      {"TIFF as .tiff, big-endian", tiff_be, ".tiff", MediaContent::kTiff},
      {"TIFF-based RAW (NEF, DNG, ARW)", tiff_le, ".nef", MediaContent::kRaw},
      {"TIFF-based RAW, big-endian", tiff_be, ".pef", MediaContent::kRaw},
      {"TIFF without an extension", tiff_le, "", MediaContent::kRaw},
      {"Olympus ORF", "IIRO\x08\0\0\0"s, ".orf", MediaContent::kRaw},
      {"Olympus ORF (IIRS)", "IIRS\x08\0\0\0"s, ".orf", MediaContent::kRaw},
      {"Panasonic RW2", "IIU\0\x18\0\0\0"s, ".rw2", MediaContent::kRaw},
      {"Fuji RAF", "FUJIFILMCCD-RAW 0201FF383501", ".bin", MediaContent::kRaw},
      {"Canon CRW", "II\x1a\0\0\0HEAPCCDR\x02\0"s, ".bin", MediaContent::kRaw},
      {"RED R3D", be32(0x20) + "RED2" + std::string(8, '\0'), ".bin", MediaContent::kVideo},
      {"RED R3D, first generation", be32(0x20) + "RED1" + std::string(8, '\0'), ".bin",
       MediaContent::kVideo},
      {"MXF", "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01"s, ".bin", MediaContent::kVideo},
      {"MPEG-TS", stream(8, 0, 188), ".bin", MediaContent::kVideo},
      {"M2TS (a time stamp before each packet)", stream(8, 4, 192), ".bin", MediaContent::kVideo},
      {"AVI", "RIFF\x10\0\0\0AVI LIST"s, ".bin", MediaContent::kVideo},
      {"Matroska", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, ".bin", MediaContent::kVideo},

      {"XMP sidecar",
       "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta "
       "xmlns:x=\"adobe:ns:meta/\">",
       ".xmp", MediaContent::kNone},
      {"XMP without a packet", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>", ".xmp",
       MediaContent::kNone},
      {"WAV audio note", "RIFF\x24\x08\0\0WAVEfmt \x10\0\0\0"s, ".wav", MediaContent::kNone},
      {"Canon catalog (.CTG)", "\0\0\0\x01\0\0\0\x64\0\0\0\x0A\0\0\0\0"s, ".ctg",
       MediaContent::kNone},
      {"a clip's JPEG thumbnail", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, ".thm", MediaContent::kNone},
      {"Sony clip XML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta>", ".xml",
       MediaContent::kNone},
      {"empty", "", ".bin", MediaContent::kNone},
      {"JPEG cut short", "\xFF\xD8"s, ".bin", MediaContent::kNone},
      {"PNG cut short", "\x89PNG\r\n"s, ".bin", MediaContent::kNone},
      {"TIFF cut short", "II*"s, ".nef", MediaContent::kNone},
      {"RAF cut short", "FUJIFILMCCD", ".raf", MediaContent::kNone},
      {"CRW cut short", "II\x1a\0\0\0HEAP"s, ".crw", MediaContent::kNone},
      {"ftyp without its brand", be32(24) + "ftyp" + "he", ".hif", MediaContent::kNone},
      {"ftyp of a size too small", be32(8) + "ftypheic" + be32(0), ".hif", MediaContent::kNone},
      {"ftyp with a brand of binary", be32(16) + "ftyp" + "\x01\x02\x03\x04"s + be32(0), ".bin",
       MediaContent::kNone},
      {"a moov-like text, the next atom no atom",
       be32(12) + "moov" + "\x01\x02\x03\x04" + be32(8) + "\x01\x02\x03\x04"s, ".bin",
       MediaContent::kNone},
      {"a free atom of size 4", be32(4) + "free", ".bin", MediaContent::kNone},
      {"two TS packets only", stream(2, 0, 188), ".bin", MediaContent::kNone},
      {"TS sync lost", stream(8, 0, 188).replace(188 * 5, 1, "\x46"), ".bin", MediaContent::kNone},
      {"RIFF cut short", "RIFF\x10\0\0\0AV"s, ".avi", MediaContent::kNone},
      {"plain text", "Hello, this card belongs to Ada. Please return it.", ".txt",
       MediaContent::kNone},
  };
  // The near misses each break one rule. An ftyp of size 8 has no room for a brand, and a free
  // atom of size 4 is smaller than its own header. The moov of size 12 leads to an atom whose type
  // is four control bytes. Two transport packets are too few, and in the longer stream five sync
  // bytes in a row do not make up for a wrong sixth. The headers cut short stop before their
  // signature or brand is complete.
  for (const Case& c : cases) {
    EXPECT_EQ(of(c.head, c.extension), c.expected) << c.name;
  }
}

TEST(MediaContent, KeysAreTheStoredTexts) {
  // The texts are written out by hand and not taken from media_content_key, so a changed key fails
  // here.
  const std::map<MediaContent, std::string_view> keys = {
      {MediaContent::kNone, ""},      {MediaContent::kHeif, "heif"}, {MediaContent::kJpeg, "jpeg"},
      {MediaContent::kPng, "png"},    {MediaContent::kTiff, "tiff"}, {MediaContent::kRaw, "raw"},
      {MediaContent::kVideo, "video"}};
  for (const auto& [content, key] : keys) EXPECT_EQ(media_content_key(content), key) << key;
}

// What cannot be read is not media, at once: a pipe (opening one for
// reading would wait for a writer), a folder, a file that is gone.
TEST(MediaContent, AFileThatCannotBeReadIsNotMedia) {
  TempDir dir;
#ifndef _WIN32  // no FIFOs on Windows
  // The names in this test carry the extensions of clips and photos, so an answer taken from the
  // name alone would show up as a kind.
  const auto pipe = dir / "CLIP.MP4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(media_content_of_file(pipe.string()), MediaContent::kNone);
#endif
  std::filesystem::create_directory(dir / "FOLDER.JPG");
  EXPECT_EQ(media_content_of_file((dir / "FOLDER.JPG").string()), MediaContent::kNone);
  EXPECT_EQ(media_content_of_file((dir / "GONE.JPG").string()), MediaContent::kNone);
  // This one opens without trouble but gives no bytes, so there is nothing to tell a kind by.
  write_file(dir / "EMPTY.JPG", "");
  EXPECT_EQ(media_content_of_file((dir / "EMPTY.JPG").string()), MediaContent::kNone);
  // Its own name's extension tells TIFF from RAW, in any letter case.
  write_file(dir / "SCAN.TIFF", "MM\0*\0\0\0\x08"s + std::string(16, '\0'));
  EXPECT_EQ(media_content_of_file((dir / "SCAN.TIFF").string()), MediaContent::kTiff);
}

// A card's names come from the walk as UTF-8 texts, beyond ASCII too.
TEST(MediaContent, AFileNamedBeyondAsciiIsReadByItsUtf8Path) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    MediaContent content;
  } cases[] = {
      {"写真/Zoë.JPE", tarnlow::testing::tiny_jpeg(), MediaContent::kJpeg},
      {"Ärger/Scan_é.TIFF", "MM\0*\0\0\0\x08"s + std::string(16, '\0'), MediaContent::kTiff},
  };
  for (const auto& c : cases) {
    // The slash in each name puts the file in a folder that is itself named beyond ASCII, so every
    // part of the path below the temporary folder has to survive the way through UTF-8 text.
    const std::filesystem::path file = dir.path() / utf8_path(c.name);
    std::filesystem::create_directories(file.parent_path());
    write_file(file, c.bytes);
    // Passes utf8_text and not string(), which on Windows converts to the system's code page and
    // may have no place for these characters.
    EXPECT_EQ(media_content_of_file(utf8_text(file)), c.content) << c.name;
  }
}

// The shared camera files, each copied under a name whose extension says
// nothing, are told by their content.
TEST(MediaContent, RealCameraFilesUnderUnknownExtensionsGiveTheirKind) {
  TARNLOW_REQUIRE_MEDIA(media);
  const auto rows = tarnlow::testing::read_tsv(media / "GROUND_TRUTH.tsv");
  // Guards against a table that is empty or cut short, with which the loop below would check
  // little or nothing.
  ASSERT_GT(rows.size(), 30u);
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
  // Maps the type the table gives to the kind expected of a copy named .DAT. That is why TIFF
  // stands as kRaw here; the renamed copy further down checks the other answer.
  const std::map<std::string, MediaContent> by_type = {
      {"JPEG", MediaContent::kJpeg}, {"PNG", MediaContent::kPng},
      {"HEIC", MediaContent::kHeif}, {"HEIF", MediaContent::kHeif},
      {"AVIF", MediaContent::kHeif}, {"TIFF", MediaContent::kRaw},  // not named .tif
      {"DNG", MediaContent::kRaw},   {"ARW", MediaContent::kRaw},
      {"CR2", MediaContent::kRaw},   {"CR3", MediaContent::kRaw},
      {"CRW", MediaContent::kRaw},   {"RAF", MediaContent::kRaw},
      {"NEF", MediaContent::kRaw},   {"RW2", MediaContent::kRaw},
      {"RAW", MediaContent::kRaw},   {"MOV", MediaContent::kVideo},
      {"MP4", MediaContent::kVideo}, {"M2TS", MediaContent::kVideo}};
  TempDir dir;
  std::map<MediaContent, int> seen;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // at() throws on a missing heading or a row too short, so a damaged table fails the test and
    // does not read as an empty type, which would be skipped.
    const std::string file = rows[r].at(column.at("path"));
    const std::string type = rows[r].at(column.at("exiftool_FileType"));
    // The fuzzers' fragments are no camera's files.
    if (type.empty() || file.starts_with("malformed/")) continue;
    // A type the map does not know stops the test, so a new format in the shared files has to be
    // given its kind here first.
    ASSERT_TRUE(by_type.contains(type)) << file << ": " << type;
    // The row number keeps the names apart, since all the copies go into one folder.
    const auto renamed = dir / ("FILE" + std::to_string(r) + ".DAT");
    std::filesystem::copy_file(media / file, renamed);
    EXPECT_EQ(media_content_of_file(renamed.string()), by_type.at(type)) << file;
    ++seen[by_type.at(type)];
    // The same bytes under .TIF must now be kTiff: only the name has changed, and its capitals
    // must not matter.
    if (type == "TIFF") {
      const auto as_tiff = dir / ("FILE" + std::to_string(r) + ".TIF");
      std::filesystem::rename(renamed, as_tiff);
      EXPECT_EQ(media_content_of_file(as_tiff.string()), MediaContent::kTiff) << file;
    }
  }
  // Makes sure the shared files held at least one of each kind listed; a kind that never came up
  // reads as 0 from the map and fails. kTiff is not in the list because seen counts the kinds of
  // the .DAT copies, which are never kTiff.
  for (const MediaContent kind : {MediaContent::kJpeg, MediaContent::kPng, MediaContent::kHeif,
                                  MediaContent::kRaw, MediaContent::kVideo}) {
    EXPECT_GT(seen[kind], 0) << media_content_key(kind);
  }
}

}  // namespace
}  // namespace tarnlow::engine
