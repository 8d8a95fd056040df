// Incremental SHA-256 on OpenSSL's EVP interface, which picks the CPU's SHA
// instructions where there are any.
#pragma once

#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace tarnlow::hash {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const char> bytes);
  // 64 lower-case hexadecimal characters. The object is spent afterwards.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace tarnlow::hash
