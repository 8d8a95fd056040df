/*
 * Makes keys, signatures and archives by running openssl and python3 as child programs. Results
 * are left as files beside the caller's paths and read back where the caller needs the bytes.
 * Signing reads the private key from its path, so the key file must still be there. A failed tool
 * throws from one shared helper.
 */
#include "support/update_files.h"

#include <stdexcept>
#include <vector>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace tarnlow::testing {
namespace {

namespace fs = std::filesystem;

// argv needs at least two elements, since the message quotes argv[1].
void run_ok(const std::vector<std::string>& argv) {
  int status = -1;
  const std::string out = run_program(argv, &status, /*merge_stderr=*/true);
  if (status != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + out);
}

}  // namespace

SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
  SigningKey key{dir / (name + ".pem"), {}};
  run_ok({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.private_key.string()});
  const fs::path der = dir / (name + ".pub.der");
  run_ok({"openssl", "pkey", "-in", key.private_key.string(), "-pubout", "-outform", "DER", "-out",
          der.string()});
  const std::string bytes = read_file(der);
  // An Ed25519 key in DER is 44 bytes, so this keeps bytes 12 to 43.
  key.public_key = bytes.substr(bytes.size() - 32);  // the key ends the DER form
  return key;
}

std::string sign_file(const SigningKey& key, const fs::path& file) {
  const fs::path digest = file.string() + ".sha256";
  const fs::path signature = file.string() + ".sig";
  run_ok({"openssl", "dgst", "-sha256", "-binary", "-out", digest.string(), file.string()});
  // The message signed is the 32-byte digest, so a verifier must hash the file first.
  run_ok({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.private_key.string(), "-in",
          digest.string(), "-out", signature.string()});
  fs::remove(digest);
  return read_file(signature);
}

void make_zip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
  // The upper 16 bits of external_attr hold the Unix mode; 0x10 is the DOS directory flag. An
  // unknown kind raises KeyError, which run_ok turns into an exception.
  const std::string script =
      "import os, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "modes = {'file': 0o644, 'exec': 0o755, 'setuid': 0o4755, 'dir': 0o40755,\n"
      "         'link': 0o120777, 'random': 0o644}\n"
      "args = sys.argv[2:]\n"
      "for i in range(0, len(args), 3):\n"
      "    name, kind, data = args[i:i + 3]\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.external_attr = modes[kind] << 16\n"
      "    if kind == 'dir': info.external_attr |= 0x10\n"
      "    z.writestr(info, os.urandom(int(data)) if kind == 'random' else data)\n"
      "z.close()\n";
  std::vector<std::string> argv = {"python3", "-c", script, zip.string()};
  for (const auto& [name, kind, data] : entries) {
    argv.push_back(name);
    argv.push_back(kind);
    argv.push_back(data);
  }
  run_ok(argv);
}

}  // namespace tarnlow::testing
