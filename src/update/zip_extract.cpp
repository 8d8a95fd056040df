#include "update/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string_view>
#include <system_error>

namespace tarnlow::update {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string error_of(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + ": " + (text != nullptr ? text : "unknown error");
}

// Why a name cannot be written inside the folder, or empty. Both slashes
// count as separators: an archive made on Windows may use either.
std::string name_problem(std::string_view name) {
  // Each answer is worded to follow "the archive holds" in extract_zip's message.
  if (name.empty()) return "an entry without a name";
  if (name.front() == '/' || name.front() == '\\') return "an absolute name";
  if (name.size() >= 2 && name[1] == ':') return "a name with a drive";
  std::size_t start = 0;
  // The bound includes the size itself: for "a/" the last round starts at 2, finds an empty part
  // and stops.
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
    if (part == "..") return "a name that climbs out of the folder";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string extract_zip(const fs::path& archive_path, const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return "the extraction folder cannot be used: " + ec.message();

  const std::unique_ptr<archive, ReadFree> in(archive_read_new());
  const std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return "out of memory";
  archive_read_support_format_zip(in.get());
  // Our own checks of each name come first; these are a second line. (Each
  // entry is written under the folder's absolute path, so absolute paths
  // cannot be refused here.)
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
#ifdef _WIN32
  const int opened = archive_read_open_filename_w(in.get(), archive_path.c_str(), 65536);
#else
  const int opened = archive_read_open_filename(in.get(), archive_path.c_str(), 65536);
#endif
  if (opened != ARCHIVE_OK) {
    return error_of(in.get(), "the archive cannot be opened");
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) return error_of(in.get(), "the archive is damaged");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    if (const std::string problem = name_problem(name); !problem.empty()) {
      return "the archive holds " + problem + " (" + name + "); nothing more is unpacked";
    }
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      return "the archive holds " + name +
             ", which is neither a file nor a folder; nothing more is unpacked";
    }
    // No set-user-id or sticky bits from a download; the owner can always
    // read and write what was unpacked.
    using Mode = decltype(archive_entry_perm(entry));  // 16 bits on Windows
    const auto perm = archive_entry_perm(entry) & 0777;
    archive_entry_set_perm(entry, static_cast<Mode>(perm | (type == AE_IFDIR ? 0700 : 0600)));
#ifdef _WIN32
    // The name as UTF-8 (checked above), the place as the system spells it.
    archive_entry_copy_pathname_w(entry, (root / fs::u8path(name)).c_str());
#else
    archive_entry_set_pathname(entry, (root / name).c_str());
#endif
    if (archive_write_header(out.get(), entry) < ARCHIVE_OK) {
      return error_of(out.get(), "cannot write " + name);
    }
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(in.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_OK) return error_of(in.get(), "the archive is damaged");
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK) {
        return error_of(out.get(), "cannot write " + name);
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_OK) {
      return error_of(out.get(), "cannot write " + name);
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_OK) return error_of(out.get(), "cannot finish");
  return {};
}

}  // namespace tarnlow::update
