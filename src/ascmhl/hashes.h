// The hashes of ASC MHL: xxh128 (XXH3, 128 bits, as the reference tool
// writes it) for the files, C4 (SHA-512 in base 58) for the generations.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnlow::ascmhl {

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

// The C4 ID fed piece by piece.
class C4 {
 public:
  C4();
  ~C4();
  C4(const C4&) = delete;
  C4& operator=(const C4&) = delete;

  void update(const void* data, std::size_t size);
  // "c4" and 88 letters of the C4 ID alphabet; once, at the end.
  std::string id();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "c4" and 88 letters of the C4 ID alphabet.
std::string c4_id(std::string_view bytes);

}  // namespace tarnlow::ascmhl
