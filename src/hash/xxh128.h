// xxh128 (XXH3, 128 bits, as the ASC MHL reference tool writes it), fed
// piece by piece or given the bytes whole.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnlow::hash {

// xxh128 fed piece by piece: the bytes of one read, as they are read.
class Xxh128 {
 public:
  Xxh128();
  ~Xxh128();
  Xxh128(const Xxh128&) = delete;
  Xxh128& operator=(const Xxh128&) = delete;
  Xxh128(Xxh128&&) noexcept;
  Xxh128& operator=(Xxh128&&) noexcept;

  void update(const void* data, std::size_t size);
  // 32 lower-case hex digits, most significant first.
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string xxh128_hex(std::string_view bytes);

}  // namespace tarnlow::hash
