/*
 * Wraps a heap-allocated XXH3 state, reset by the constructor and fed by update(), and writes its
 * 128-bit digest as hex.
 */
#include <xxhash.h>

#include <cstdio>
#include <stdexcept>

#include "hash/xxh128.h"

namespace tarnlow::hash {

struct Xxh128::State {
  XXH3_state_t* state = XXH3_createState();
  ~State() { XXH3_freeState(state); }
};

Xxh128::Xxh128() : state_(std::make_unique<State>()) {
  if (state_->state == nullptr || XXH3_128bits_reset(state_->state) != XXH_OK) {
    throw std::runtime_error("xxh128: no memory for its state");
  }
}

Xxh128::~Xxh128() = default;
// A moved-from object holds no state: it may only be destroyed or assigned to.
Xxh128::Xxh128(Xxh128&&) noexcept = default;
Xxh128& Xxh128::operator=(Xxh128&&) noexcept = default;

void Xxh128::update(const void* data, std::size_t size) {
  XXH3_128bits_update(state_->state, data, size);
}

// Taking the digest leaves the state unchanged, so more bytes may follow. The canonical form is
// big-endian, giving the same text on every machine.
std::string Xxh128::hex() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->state));
  std::string text;
  text.reserve(32);
  // Two digits and the terminating NUL.
  char pair[3];
  for (const unsigned char byte : canonical.digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string xxh128_hex(std::string_view bytes) {
  Xxh128 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex();
}

}  // namespace tarnlow::hash
