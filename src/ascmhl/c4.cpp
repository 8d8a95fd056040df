/*
 * Turns bytes into their C4 ID by long division of the SHA-512 digest by 58.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ascmhl/hashes.h"

namespace tarnlow::ascmhl {

std::string c4_id(std::string_view bytes) {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha512(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-512 failed");
  }
  // The digest as one big-endian number, written in base 58 ('1' is zero),
  // padded to 88 letters.
  static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::string letters;
  std::array<unsigned char, 64> number = digest;
  auto first = number.begin();
  // Each pass divides the whole number by 58 and yields one letter, lowest first: 59 gives
  // remainder 1 twice, so "22".
  while (first != number.end()) {
    unsigned remainder = 0;
    for (auto it = first; it != number.end(); ++it) {
      // The remainder is at most 57, so value is at most 14847 and the quotient 255, which fits
      // the byte.
      const unsigned value = remainder * 256 + *it;
      *it = static_cast<unsigned char>(value / 58);
      remainder = value % 58;
    }
    letters += kAlphabet[remainder];
    first = std::find_if(first, number.end(), [](unsigned char b) { return b != 0; });
  }
  // 88 letters can hold 512 bits, 87 cannot. The zeros appended here lead the number after the
  // reverse.
  letters.resize(std::max<std::size_t>(letters.size(), 88), '1');
  std::reverse(letters.begin(), letters.end());
  return "c4" + letters;
}

}  // namespace tarnlow::ascmhl
