/*
 * Checks an Ed25519 signature over a file's digest with OpenSSL. check_signature gets the digest
 * as hexadecimal text, turns it back into bytes with from_hex and verifies the signature over
 * those bytes. Keys travel as raw bytes in a std::string, not as text, and decode_public_key is
 * what converts them.
 */
#include "update/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "hash/file_hash.h"

namespace tarnlow::update {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make a byte: "1f" gives 1 << 4 | 15 = 31. Empty text gives empty bytes, not nullopt,
// so decode_public_key checks the length itself.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

// Deleters for unique_ptr, so each return of check_signature frees what OpenSSL allocated.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<std::string> decode_public_key(std::string_view hex) {
  auto key = from_hex(hex);
  if (!key || key->size() != kKeyBytes) return std::nullopt;
  return key;
}

// A key text that does not decode becomes an empty key, which check_signature refuses by its
// length.
std::string built_public_key() {
  return decode_public_key(TARNLOW_UPDATE_PUBLIC_KEY).value_or(std::string());
}

std::string check_signature(const std::filesystem::path& file, std::string_view signature,
                            std::string_view public_key) {
  // Both lengths are checked before the file is hashed, which means reading it from disk.
  if (public_key.size() != kKeyBytes) {
    return "this build of Tarnlow holds no key to check updates with";
  }
  if (signature.size() != kSignatureBytes) {
    return "the update's signature is damaged (" + std::to_string(signature.size()) +
           " bytes, not 64)";
  }
  std::string hex;
  if (const Status read = hash::get_full_hash(file, &hex); !read.is_ok()) {
    return "the downloaded file cannot be read: " + read.message();
  }
  const std::optional<std::string> digest = from_hex(hex);
  const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // digest is tested here because it is dereferenced below. No digest type is passed: Ed25519 does
  // its own hashing, and OpenSSL requires null for it.
  if (!digest || !key || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return "the signature cannot be checked (the cryptography library failed)";
  }
  const int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(digest->data()), digest->size());
  // Only 1 means a match; 0 is a mismatch and a negative value another error, so a plain test for
  // non-zero would accept errors.
  if (verified != 1) {
    return "the update's signature does not match: the file is not the one the publisher signed";
  }
  return {};
}

}  // namespace tarnlow::update
