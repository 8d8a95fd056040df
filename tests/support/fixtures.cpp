/*
 * Helps tests find and read shared sample data, change their environment and get a small image
 * held in the code. Absent data comes back as an empty path or no rows rather than as an
 * exception, so callers have to check for it.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnlow::testing {

std::filesystem::path media_fixtures() {
  const char* shared = std::getenv("TARNLOW_SHARED_DIR");
  if (shared == nullptr) return {};
  const auto media = std::filesystem::path(shared) / "fixtures" / "media";
  // With an error code passed, a missing folder gives false here instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(media / "GROUND_TRUTH.tsv", ec)
             ? std::filesystem::weakly_canonical(media)
             : std::filesystem::path();
}

std::vector<std::vector<std::string>> read_tsv(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    // getline yields no cell after a final tab, so the empty last column is added here: "a\t"
    // gives "a" and "", while an empty line stays a row without cells.
    if (!line.empty() && line.back() == '\t') cells.emplace_back();
    rows.push_back(std::move(cells));
  }
  return rows;
}

// On Windows an empty value removes the variable, so there "" acts like nullptr; elsewhere ""
// leaves it set but empty.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
#endif
}

std::string tiny_jpeg() {
  static const std::string hex =
      "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c"
      "1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffc000"
      "0b080001000101011100ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400"
      "b5100002010303020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c1"
      "1552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a63"
      "6465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6"
      "b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffda0008"
      "010100003f00fbd3ffd9";
  std::string bytes;
  // Two hex digits make one byte ("d8" gives 0xd8), so the text must keep an even length.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace tarnlow::testing
