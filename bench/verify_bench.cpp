// Makes the folders that bench/verify.sh checks with `tarnlow-console
// verify`, their histories written by Tarnlow's own ASC MHL writer:
//   tarnlow-verify-bench files ROOT COUNT     COUNT files of 1-8 KB (random
//                                             bytes) in dated card folders
//   tarnlow-verify-bench history ROOT GENS    ROOT's files (its "ascmhl"
//                                             folder aside) hashed and
//                                             recorded in GENS generations,
//                                             one after the other as a day's
//                                             ingests would be
//   tarnlow-verify-bench manifest ROOT COUNT  one generation of COUNT records
//                                             of files that are not there
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ascmhl/history.h"
#include "hash/xxh128.h"

namespace {

namespace fs = std::filesystem;
using tarnlow::ascmhl::HashEntry;

// 2024-03-01 00:00:00 UTC: the first day's folder and the first generation.
constexpr std::time_t kFirstDay = 1709251200;
// With five cards a day, the generated tree has 20 * 5 = 100 card folders.
constexpr int kDays = 20;
constexpr int kCardsPerDay = 5;

tarnlow::ascmhl::Creator creator() {
  tarnlow::ascmhl::Creator made;
  made.tool = "Tarnlow";
  made.version = "bench";
  made.hostname = "bench";
  return made;
}

// Works in UTC, so the machine's time zone can't move a folder to another date: day 0 is
// 2024-03-01, day 14 is 2024-03-15.
std::string day_folder(int day) {
  const std::time_t when = kFirstDay + static_cast<std::time_t>(day) * 86400;
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// The seed is fixed, so the same count gives the same names, sizes and bytes on a rerun with the
// same standard library.
int make_files(const fs::path& root, std::uint64_t count) {
  std::mt19937_64 random(1);
  std::uniform_int_distribution<std::size_t> size_of(1024, 8192);
  std::string bytes;
  const std::uint64_t folders = kDays * kCardsPerDay;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Spreads the files evenly over the 100 folders, in an order that never goes back. With a
    // count of 250, files 0 to 2 go to folder 0 and files 3 and 4 to folder 1. A count of 0 never
    // gets here, so nothing divides by it.
    const std::uint64_t folder = i * folders / count;
    char card[16];
    // Card numbers run on across the days: folder 7 is the third card of the second day,
    // 2024-03-02/A007.
    std::snprintf(card, sizeof card, "A%03llu", static_cast<unsigned long long>(folder % 1000));
    const fs::path dir = root / day_folder(static_cast<int>(folder / kCardsPerDay)) / card;
    // A folder is created only when its number differs from the previous file's, which is enough
    // because the numbers never decrease. The test for 0 comes first, since i - 1 would wrap
    // around.
    if (i == 0 || folder != (i - 1) * folders / count) fs::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%07llu.JPG", static_cast<unsigned long long>(i));
    bytes.resize(size_of(random));
    // Fills eight bytes at a time and cuts the last word to fit: a size of 1029 takes only 5 bytes
    // from it.
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
      const std::uint64_t word = random();
      std::copy_n(reinterpret_cast<const char*>(&word), std::min<std::size_t>(8, bytes.size() - at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::ofstream out(dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
      return 1;
    }
  }
  return 0;
}

int make_history(const fs::path& root, std::size_t generations) {
  std::vector<HashEntry> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Only the folder directly under the root is passed over; without this, a second run would
    // record the history's own files as content. Clearing the pending recursion keeps the iterator
    // from descending into it.
    if (it.depth() == 0 && it->path().filename() == "ascmhl") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string bytes(static_cast<std::size_t>(it->file_size()), '\0');
    std::ifstream in(it->path(), std::ios::binary);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      throw std::runtime_error("cannot read " + it->path().string());
    }
    struct stat st {};
    if (stat(it->path().c_str(), &st) != 0)
      throw std::runtime_error("cannot stat " + it->path().string());
    entries.push_back({.path = it->path().lexically_relative(root).generic_string(),
                       .size = bytes.size(),
                       .modified = st.st_mtime,
                       .xxh128 = tarnlow::hash::xxh128_hex(bytes)});
  }
  // Directory iteration has no defined order, and the slices below rely on the dated paths being
  // sorted.
  std::sort(entries.begin(), entries.end(),
            [](const HashEntry& a, const HashEntry& b) { return a.path < b.path; });
  // Files in path order, so each generation holds whole days, as one
  // ingest a day would.
  for (std::size_t g = 0; g < generations; ++g) {
    // Each slice ends where the next begins, so every file lands in exactly one generation: 10
    // files in 3 generations split as 0-3, 3-6 and 6-10. With fewer files than generations, some
    // slices are empty.
    const auto from =
        entries.begin() + static_cast<std::ptrdiff_t>(entries.size() * g / generations);
    const auto to =
        entries.begin() + static_cast<std::ptrdiff_t>(entries.size() * (g + 1) / generations);
    // Generation g is dated 01:00 UTC on day g, so the times rise with the order of the calls.
    tarnlow::ascmhl::add_generation(root, std::vector<HashEntry>(from, to), creator(),
                                    kFirstDay + static_cast<std::time_t>(g) * 86400 + 3600);
  }
  std::printf("%zu files in %zu generations\n", entries.size(), generations);
  return 0;
}

int make_manifest(const fs::path& root, std::uint64_t count) {
  std::vector<HashEntry> entries;
  entries.reserve(count);
  char path[64];
  char hash[40];
  for (std::uint64_t i = 0; i < count; ++i) {
    // The file number alone keeps the paths distinct; day and card just cycle. Record 1234 becomes
    // 2024-03-15/A234/IMG_0001234.JPG.
    std::snprintf(path, sizeof path, "%s/A%03llu/IMG_%07llu.JPG",
                  day_folder(static_cast<int>(i % kDays)).c_str(),
                  static_cast<unsigned long long>(i % 1000), static_cast<unsigned long long>(i));
    // A made-up hash of the right length, 32 hex digits, different for each record because its
    // first half is the index.
    std::snprintf(hash, sizeof hash, "%016llx%016llx", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(~i));
    // Sizes cycle from 1024 to 8191 bytes.
    entries.push_back(
        {.path = path, .size = 1024 + i % 7168, .modified = kFirstDay, .xxh128 = hash});
  }
  const fs::path written = tarnlow::ascmhl::add_generation(root, entries, creator(), kFirstDay);
  std::printf("%llu records, %ju bytes: %s\n", static_cast<unsigned long long>(count),
              static_cast<std::uintmax_t>(fs::file_size(written)), written.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(
        "usage: tarnlow-verify-bench files ROOT COUNT | history ROOT GENS | manifest ROOT COUNT\n",
        stderr);
    return 2;
  }
  const std::string command = argv[1];
  const fs::path root = argv[2];
  const auto number = std::stoull(argv[3]);
  try {
    if (command == "files") return make_files(root, number);
    // Zero generations would divide by zero in the slicing, so it falls through to the error at
    // the end.
    if (command == "history" && number >= 1) return make_history(root, number);
    if (command == "manifest") return make_manifest(root, number);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnlow-verify-bench: %s\n", e.what());
    return 1;
  }
  std::fputs("tarnlow-verify-bench: unknown command or count\n", stderr);
  return 2;
}
