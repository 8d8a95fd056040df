// Collects the records logged while it exists, each as a full log line
// without its newline ("2024-05-03 14:02:11,532 [INFO] message").
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnlow::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines that end with "[LEVEL] message" exactly.
  bool contains(const std::string& level, const std::string& message) const;
  // Messages (the part after "[LEVEL] ") of every line of the level.
  std::vector<std::string> messages(const std::string& level) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tarnlow::testing
