/*
 * Computes several hashes of one stream of bytes in a single pass. The constructor starts a
 * running state for each known name in the wanted set, update feeds the same bytes to all of them,
 * and values finishes them into a map from name to text. An empty member of State means that hash
 * was not asked for. Call values once, after the last update: EVP_DigestFinal_ex ends the md5 and
 * sha1 contexts.
 */
#include "ascmhl/internal/file_hashes.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <cstdio>
#include <new>

#include "hash/c4.h"
#include "hash/xxh128.h"

namespace tarnlow::ascmhl::internal {
namespace {

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  std::string text;
  // Two digits and the closing NUL; "%02x" keeps a leading zero, so 0x0a becomes "0a".
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Gives a C library's state an owner at once, with failed allocation reported as std::bad_alloc.
template <typename State, typename Free>
std::unique_ptr<State, Free> make(State* state, Free free) {
  if (state == nullptr) throw std::bad_alloc();
  return std::unique_ptr<State, Free>(state, free);
}

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest digest(const EVP_MD* type) {
  Digest context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The context already has its owner here, so it is freed when the start fails.
  if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1) throw std::bad_alloc();
  return context;
}

}  // namespace

struct FileHashes::State {
  std::optional<hash::Xxh128> xxh128;
  std::optional<hash::C4> c4;
  // The deleters are function pointers, so each must be named even while the pointer is null.
  std::unique_ptr<XXH64_state_t, decltype(&XXH64_freeState)> xxh64{nullptr, XXH64_freeState};
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> xxh3{nullptr, XXH3_freeState};
  Digest md5{nullptr, EVP_MD_CTX_free};
  Digest sha1{nullptr, EVP_MD_CTX_free};
};

// Names not known here are ignored; with no known one, any() is false.
FileHashes::FileHashes(const std::set<std::string>& wanted) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (wanted.contains("xxh128")) s.xxh128.emplace();
  if (wanted.contains("c4")) s.c4.emplace();
  if (wanted.contains("xxh64")) {
    s.xxh64 = make(XXH64_createState(), XXH64_freeState);
    // A newly created state is not ready for data until it is reset.
    XXH64_reset(s.xxh64.get(), 0);
  }
  if (wanted.contains("xxh3")) {
    s.xxh3 = make(XXH3_createState(), XXH3_freeState);
    XXH3_64bits_reset(s.xxh3.get());
  }
  if (wanted.contains("md5")) s.md5 = digest(EVP_md5());
  if (wanted.contains("sha1")) s.sha1 = digest(EVP_sha1());
}

// Defined after State, because deleting it needs the complete type.
FileHashes::~FileHashes() = default;

bool FileHashes::any() const {
  const State& s = *state_;
  return s.xxh128 || s.c4 || s.xxh64 || s.xxh3 || s.md5 || s.sha1;
}

void FileHashes::update(const char* data, std::size_t size) {
  State& s = *state_;
  if (s.xxh128) s.xxh128->update(data, size);
  if (s.c4) s.c4->update(data, size);
  if (s.xxh64) XXH64_update(s.xxh64.get(), data, size);
  if (s.xxh3) XXH3_64bits_update(s.xxh3.get(), data, size);
  if (s.md5) EVP_DigestUpdate(s.md5.get(), data, size);
  if (s.sha1) EVP_DigestUpdate(s.sha1.get(), data, size);
}

std::map<std::string, std::string> FileHashes::values() {
  State& s = *state_;
  std::map<std::string, std::string> made;
  if (s.xxh128) made["xxh128"] = s.xxh128->hex();
  if (s.c4) made["c4"] = s.c4->id();
  XXH64_canonical_t canonical;
  if (s.xxh64) {
    // The canonical form is big-endian, so the text is the same on every platform.
    XXH64_canonicalFromHash(&canonical, XXH64_digest(s.xxh64.get()));
    made["xxh64"] = hex_of(canonical.digest, sizeof canonical.digest);
  }
  if (s.xxh3) {
    XXH64_canonicalFromHash(&canonical, XXH3_64bits_digest(s.xxh3.get()));
    made["xxh3"] = hex_of(canonical.digest, sizeof canonical.digest);
  }
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // If finishing fails, the map simply lacks that name.
  if (s.md5 && EVP_DigestFinal_ex(s.md5.get(), bytes, &length) == 1) {
    made["md5"] = hex_of(bytes, length);
  }
  if (s.sha1 && EVP_DigestFinal_ex(s.sha1.get(), bytes, &length) == 1) {
    made["sha1"] = hex_of(bytes, length);
  }
  return made;
}

}  // namespace tarnlow::ascmhl::internal
