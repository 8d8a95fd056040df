// A real card for end-to-end tests: an image file with a labelled exFAT or
// FAT32 file system, attached as a loop device and mounted through FUSE
// under /media/root/{label}, as a desktop mounts an inserted card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fixtures.h"
#include "support/fuse_mount.h"

namespace tarnlow::testing {

class CardImage {
 public:
  enum class Kind { kExfat, kFat32 };

  // Makes the image (size_mib, sparse) in folder and attaches it; throws
  // when a tool fails. It is mounted at /media/root/{mount_name}, the label
  // when that is empty (a desktop names the second card of a label
  // "{label}1").
  CardImage(Kind kind, std::string label, const std::filesystem::path& folder,
            std::uintmax_t size_mib = 64, const std::string& mount_name = {});
  // Unmounts and detaches, also when a test fails half-way.
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  // Mounts the card with its driver in the foreground, a child of this
  // process; a card still mounted from before is released first.
  void insert();
  // Unmounts the card as a safe removal does, its writes kept.
  void remove();
  // The card leaves its reader: the driver of this card alone dies.
  void pull();
  // Another card of the same label in the same reader: a new file system
  // (a new serial) on the same device. Only while the card is not inserted.
  void reformat();

  const std::string& label() const { return label_; }
  const std::filesystem::path& point() const { return point_; }
  const std::string& device() const { return loop_; }  // "/dev/loop3"

 private:
  Kind kind_;
  std::string label_;
  std::filesystem::path image_;
  std::filesystem::path point_;
  std::string loop_;
  std::optional<FuseMount> mount_;
};

// Why card images cannot be made here (not root, a tool missing), or empty.
std::string missing_card_tools();

}  // namespace tarnlow::testing

// Skips without the card tools, except in CI, where their absence fails.
#define TARNLOW_REQUIRE_CARD_TOOLS() \
  TARNLOW_REQUIRE_AVAILABLE(::tarnlow::testing::missing_card_tools())
