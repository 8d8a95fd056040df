// C4 IDs (SHA-512 in base 58): what ASC MHL names its generations by.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnlow::hash {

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

}  // namespace tarnlow::hash
