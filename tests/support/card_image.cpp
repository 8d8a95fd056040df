#include "support/card_image.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/fixtures.h"

namespace tarnlow::testing {

namespace {

// Every card of a test run gets a serial of its own, as real cards do:
// mkfs.exfat takes its serial from the clock, so two cards made within a
// second would be one volume to whatever tells them apart by it.
std::string new_serial() {
  static unsigned counter = 0;
  const unsigned serial = (static_cast<unsigned>(::getpid()) << 12) ^ (0x5A000000u + ++counter);
  char text[16];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

// Formats target; false when a tool fails.
bool format(CardImage::Kind kind, const std::string& label, const std::string& target) {
  const std::string serial = new_serial();
  if (kind == CardImage::Kind::kFat32) {
    return run_quietly({"mkfs.vfat", "-F", "32", "-n", label, "-i", serial, target}) == 0;
  }
  return run_quietly({"mkfs.exfat", "-L", label, target}) == 0 &&
         run_quietly({"tune.exfat", "-I", "0x" + serial, target}) == 0;
}

}  // namespace

CardImage::CardImage(Kind kind, std::string label, const std::filesystem::path& folder,
                     std::uintmax_t size_mib, const std::string& mount_name)
    : kind_(kind),
      label_(std::move(label)),
      image_(folder / ((mount_name.empty() ? label_ : mount_name) + ".img")),
      point_(std::filesystem::path("/media/root") / (mount_name.empty() ? label_ : mount_name)) {
  { std::ofstream(image_).close(); }
  std::filesystem::resize_file(image_, size_mib << 20);
  if (!format(kind, label_, image_.string())) {
    throw std::runtime_error("mkfs failed for " + label_);
  }
  int status = -1;
  loop_ = run_program({"losetup", "-f", "--show", image_.string()}, &status);
  while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
  if (status != 0 || loop_.empty()) throw std::runtime_error("losetup failed for " + label_);
}

CardImage::~CardImage() {
  // Unmounts before detaching, because the driver works on the loop device; left to member
  // destruction, the mount would outlive the detach.
  mount_.reset();
  if (!loop_.empty()) run_quietly({"losetup", "-d", loop_});
}

void CardImage::insert() {
  mount_.reset();
  // fusefat, too, is told to name the device as the mount's source, as the
  // kernel's drivers and exfat-fuse do.
  const std::string fat_options = "rw+,fsname=" + loop_;
  const std::vector<std::string> driver =
      kind_ == Kind::kExfat
          ? std::vector<std::string>{"mount.exfat-fuse", "-d", loop_, point_.string()}
          : std::vector<std::string>{"fusefat", "-f", "-o", fat_options, loop_, point_.string()};
  mount_.emplace(driver, point_);
}

void CardImage::remove() { mount_.reset(); }

void CardImage::pull() {
  // mount_ stays set after the driver dies, so the next insert(), remove() or destructor still
  // clears it.
  if (mount_) mount_->kill_driver();
}

void CardImage::reformat() {
  if (mount_) throw std::logic_error("reformat() of an inserted card");
  // Onto the device, not the image: what the device has cached stays true.
  if (!format(kind_, label_, loop_)) {
    throw std::runtime_error("mkfs failed for " + label_);
  }
}

std::string missing_card_tools() {
  if (::geteuid() != 0) return "loop devices and mounts need root";
  for (const char* tool :
       {"mkfs.exfat", "tune.exfat", "mkfs.vfat", "mount.exfat-fuse", "fusefat", "losetup"}) {
    if (run_program({"sh", "-c", std::string("command -v ") + tool}).empty()) {
      return std::string(tool) + " is not installed";
    }
  }
  return {};
}

}  // namespace tarnlow::testing
