// Update files for tests: a publisher's key made with the openssl tool,
// files signed with it as the publishing script signs them (the file's
// SHA-256 digest, Ed25519), and ZIP archives made with Python's zipfile,
// well-formed or hostile.
#pragma once

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace tarnlow::testing {

struct SigningKey {
  std::filesystem::path private_key;  // PEM
  std::string public_key;             // the 32 raw bytes
};

// Throws std::runtime_error when openssl fails.
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// Writes the signature to "{file}.sig" and returns its 64 bytes.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file);

// Makes a ZIP; each entry is (name, kind, data), kind "file", "dir",
// "exec", "setuid", "link" (data is the target) or "random" (data is a
// count of random bytes, which do not compress). Throws when it fails.
using ZipEntry = std::tuple<std::string, std::string, std::string>;
void make_zip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries);

}  // namespace tarnlow::testing
