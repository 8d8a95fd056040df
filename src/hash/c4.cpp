/*
 * Turns bytes into a C4 ID: an OpenSSL context takes the SHA-512 digest, and repeated division
 * writes that digest in base 58. The constructor readies the context, update() may run many times,
 * and id() finalises it, so nothing may be fed afterwards. A failing OpenSSL call throws
 * std::runtime_error.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "hash/c4.h"

namespace tarnlow::hash {

namespace {

// The SHA-512 digest as one big-endian number, written in base 58 ('1' is
// zero), padded to 88 letters.
std::string c4_letters(std::array<unsigned char, 64> number) {
  static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::string letters;
  auto first = number.begin();
  // Each pass divides the whole number by 58 in place; the remainder is the next letter, lowest
  // digit first.
  while (first != number.end()) {
    unsigned remainder = 0;
    for (auto it = first; it != number.end(); ++it) {
      // At most 57 * 256 + 255 = 14847, and 14847 / 58 = 255, so the quotient fits a byte.
      const unsigned value = remainder * 256 + *it;
      *it = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
    }
    letters += kAlphabet[remainder];
    // Skips leading bytes that have become zero; none left ends the loop.
    first = std::find_if(first, number.end(), [](unsigned char b) { return b != 0; });
  }
  // 58^88 exceeds 2^512, so this only pads. The zeros go in before the reversal and end up in
  // front.
  letters.resize(std::max<std::size_t>(letters.size(), 88), '1');
  std::reverse(letters.begin(), letters.end());
  return "c4" + letters;
}

}  // namespace

struct C4::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free};
};

C4::C4() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha512(), nullptr) != 1) {
    throw std::runtime_error("SHA-512 failed");
  }
}

C4::~C4() = default;

void C4::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context.get(), data, size) != 1) {
    throw std::runtime_error("SHA-512 failed");
  }
}

std::string C4::id() {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-512 failed");
  }
  return c4_letters(digest);
}

std::string c4_id(std::string_view bytes) {
  C4 c4;
  c4.update(bytes.data(), bytes.size());
  return c4.id();
}

}  // namespace tarnlow::hash
