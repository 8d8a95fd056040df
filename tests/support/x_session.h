// A desktop of a test's own: an Xvfb display with the openbox window
// manager, so that a window is framed, maximised and closed as a person's
// desktop does it, and xdotool and ImageMagick to work it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace tarnlow::testing {

// A screenshot, 8-bit RGB.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  struct Box {
    int left, top, right, bottom;  // inclusive
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
  };
  // The box around every pixel of exactly this colour (0xRRGGBB), if any.
  std::optional<Box> find(std::uint32_t colour) const;
};

class XSession {
 public:
  // Starts Xvfb on a free display number and openbox on it; throws when
  // they do not come up in three tries.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

  // Runs xdotool with args on this display; its output. Throws on failure.
  std::string xdotool(const std::vector<std::string>& args) const;
  // The visible window whose title matches the regular expression, waited
  // for; empty on timeout.
  std::string wait_for_window(const std::string& title, std::chrono::seconds timeout) const;
  // What the window shows now, in its own coordinates.
  Screenshot grab(const std::string& window) const;
  // Saves a picture of the whole screen to path (PNG).
  void save_screen(const std::string& path) const;
  // The text the window shows in box (its own coordinates), as read by OCR
  // (tesseract), enlarged for it; empty when it cannot be read.
  std::string read_text(const std::string& window, const Screenshot::Box& box) const;
  // Why read_text cannot work here (tesseract missing), or empty.
  static std::string ocr_unavailable();

  // Why such a desktop cannot be made here (a tool missing), or empty.
  static std::string unavailable();

 private:
  // One try; why it failed, or empty.
  std::string try_start();

  std::string display_;
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
};

// Points the programs a test starts from now on at desktop's display.
void use_display(const XSession& desktop);

}  // namespace tarnlow::testing

// Skips without the desktop tools, except in CI, where their absence fails.
#define TARNLOW_REQUIRE_X_SESSION() \
  TARNLOW_REQUIRE_AVAILABLE(::tarnlow::testing::XSession::unavailable())
