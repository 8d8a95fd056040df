// UTF-8 <-> UTF-16 for the Win32 calls (Windows only).
#pragma once

#include <windows.h>

#include <string>

namespace tarnlow::platform {

// Two calls do the work: with no output buffer the first returns the number of UTF-16 units
// needed, and the second fills a string of that size. Empty text returns early because the API
// rejects a length of zero.
inline std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The same measure-then-fill pair in reverse, where size counts bytes: "é" is one wide unit but
// two bytes.
inline std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace tarnlow::platform
