// The update's last steps on Windows, under Wine: a signed download or a
// signed archive's one installer is started silently, a wrong signature or
// an archive without exactly one installer starts nothing; and the whole
// download from a local HTTPS server whose authority only this test trusts
// (curl with Schannel, given the authority's file).
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "update/handover.h"
#include "update/update_download.h"

namespace tarnlow::update {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << file.string();
}

// A folder of the test's own in the temporary folder.
class TempFolder {
 public:
  TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    static int count = 0;
    path_ = fs::path(temp) / (L"tarnlow-update-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++count));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A publisher's Ed25519 key; signs as scripts/publish-update.sh does (the
// file's SHA-256 digest).
class Publisher {
 public:
  Publisher() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

  std::string public_key() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
  }

  std::string sign(const fs::path& file) const {
    const std::string bytes = read_all(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, digest,
                   digest_size);
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

// A ZIP of regular files: (name, bytes).
void make_zip(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& files) {
  archive* out = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(out), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename_w(out, zip.c_str()), ARCHIVE_OK) << zip.string();
  for (const auto& [name, bytes] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
    EXPECT_EQ(archive_write_data(out, bytes.data(), bytes.size()),
              static_cast<la_ssize_t>(bytes.size()));
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(out), ARCHIVE_OK);
  archive_write_free(out);
}

// The stand-in installer (update_test_installer.cpp), as bytes.
std::string installer_bytes() { return read_all(fs::u8path(TARNLOW_TEST_INSTALLER)); }

// What the stand-in installer at `installer` was started with, one
// argument a line, once it has run (it is started detached); empty when
// it has not run within `wait`.
std::string arguments_of_run(const fs::path& installer,
                             std::chrono::seconds wait = std::chrono::seconds(30)) {
  const fs::path ran = installer.parent_path() / "ran.txt";
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(ran, ec)) {
      // Written whole by a process that may still be closing it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return "ran:" + read_all(ran);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

const auto kNoStatus = [](const std::string&) {};

TEST(WindowsHandOver, ADownloadedInstallerStartsSilently) {
  const TempFolder tmp;
  const Publisher publisher;
  const fs::path file = tmp.path() / update_file_name("https://x.example/Tarnlow_Setup.exe");
  write_all(file, installer_bytes());
  const HandOver done = hand_over(file, publisher.sign(file), publisher.public_key(),
                                  "C:/Tarnlow/tarnlow.exe", kNoStatus);
  ASSERT_EQ(done.kind, HandOver::Kind::kInstallerStarted) << done.error;
  EXPECT_EQ(arguments_of_run(file), "ran:/S\n");
}

// Refused while its signature is wrong (nothing unpacked, nothing run),
// started silently once it is right.
TEST(WindowsHandOver, AnArchivesInstallerStartsOnlyWhenTheArchiveIsSigned) {
  const TempFolder tmp;
  const Publisher publisher;
  const Publisher stranger;
  const fs::path zip = tmp.path() / update_file_name("https://x.example/Tarnlow-1.4.0.zip");
  make_zip(zip, {{"Tarnlow-1.4.0-setup.exe", installer_bytes()}, {"README.txt", "Tarnlow\n"}});
  const fs::path extracted = tmp.path() / kExtractedFolderName;
  const fs::path installer = extracted / "Tarnlow-1.4.0-setup.exe";

  std::string tampered = publisher.sign(zip);
  tampered[10] = static_cast<char>(tampered[10] ^ 1);
  for (const std::string& wrong : {stranger.sign(zip), tampered, std::string()}) {
    const HandOver refused = hand_over(zip, wrong, publisher.public_key(), {}, kNoStatus);
    EXPECT_EQ(refused.kind, HandOver::Kind::kFailed);
    EXPECT_NE(refused.error.find("signature"), std::string::npos) << refused.error;
    EXPECT_FALSE(fs::exists(extracted));
  }

  std::vector<std::string> statuses;
  const HandOver done =
      hand_over(zip, publisher.sign(zip), publisher.public_key(), {},
                [&statuses](const std::string& text) { statuses.push_back(text); });
  ASSERT_EQ(done.kind, HandOver::Kind::kInstallerStarted) << done.error;
  EXPECT_EQ(done.path, installer);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Checking the update's signature...",
                                                "Extracting update...", "Launching installer..."}));
  EXPECT_EQ(arguments_of_run(installer), "ran:/S\n");
}

TEST(WindowsHandOver, AnArchiveWithoutExactlyOneInstallerStartsNothing) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
  };
  const std::string exe = installer_bytes();
  const std::vector<Case> cases = {
      {{{"README.txt", "no installer"}}, "holds no installer"},
      {{{"setup/Tarnlow-1.4.0-setup.exe", exe}}, "holds no installer"},
      {{{"a-setup.exe", exe}, {"b-setup.EXE", exe}}, "more than one installer"},
  };
  for (const Case& c : cases) {
    const TempFolder tmp;
    const Publisher publisher;
    const fs::path zip = tmp.path() / "Tarnlow_Update.zip";
    make_zip(zip, c.files);
    const HandOver done =
        hand_over(zip, publisher.sign(zip), publisher.public_key(), {}, kNoStatus);
    EXPECT_EQ(done.kind, HandOver::Kind::kFailed) << c.files.front().first;
    EXPECT_NE(done.error.find(c.error), std::string::npos) << done.error;
    for (const auto& [name, bytes] : c.files) {
      const fs::path unpacked = tmp.path() / kExtractedFolderName / fs::u8path(name);
      EXPECT_EQ(arguments_of_run(unpacked, std::chrono::seconds(2)), "") << name;
    }
  }
}

// The update server of https_server.sh (a CTest fixture): its folder on
// the Linux side, seen from Wine through drive Z:.
struct Server {
  fs::path dir;
  std::string origin;
};

Server update_server() {
  const char* dir = std::getenv("TARNLOW_TEST_UPDATE_SERVER");
  if (dir == nullptr) return {};
  Server server{fs::u8path(std::string("Z:") + dir), {}};
  std::istringstream port(read_all(server.dir / "port"));
  int number = 0;
  // By name: curl's Schannel check of a certificate from its own authority
  // file matches DNS names only, never an IP address.
  if (port >> number) server.origin = "https://localhost:" + std::to_string(number);
  return server;
}

class Report : public DownloadReport {
 public:
  void status(const std::string& text) override { statuses.push_back(text); }
  void progress(int) override {}
  void failed(const std::string& text) override { error = text; }
  void extracted(const fs::path& bundle) override { error = "extracted to " + bundle.string(); }
  void handed_over() override { ++handed; }
  std::vector<std::string> statuses;
  std::string error;
  int handed = 0;
};

TEST(WindowsUpdateDownload, ASignedArchiveFromTheServerIsUnpackedAndItsInstallerRun) {
  const Server server = update_server();
  ASSERT_FALSE(server.origin.empty()) << "no update server (TARNLOW_TEST_UPDATE_SERVER)";
  const TempFolder tmp;
  const Publisher publisher;
  const std::string name = "Tarnlow-1.4.0-" + std::to_string(GetCurrentProcessId()) + ".zip";
  const fs::path served = server.dir / "root" / name;
  make_zip(served, {{"Tarnlow-1.4.0-setup.exe", installer_bytes()}});
  UpdateDownloadSetup setup;
  setup.folder = tmp.path();
  setup.public_key = publisher.public_key();
  setup.fetch.ca_file = (server.dir / "ca.pem").string();
  const fs::path installer = tmp.path() / kExtractedFolderName / "Tarnlow-1.4.0-setup.exe";
  const auto never = [] { return false; };

  // Signed by another key: downloaded, refused, nothing run.
  write_all(served.string() + ".sig", Publisher().sign(served));
  Report refused;
  run_update_download(server.origin + "/" + name, setup, never, refused);
  EXPECT_EQ(refused.handed, 0);
  EXPECT_NE(refused.error.find("signature"), std::string::npos) << refused.error;
  EXPECT_FALSE(fs::exists(installer));

  write_all(served.string() + ".sig", publisher.sign(served));
  Report report;
  run_update_download(server.origin + "/" + name, setup, never, report);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.handed, 1);
  EXPECT_TRUE(read_all(tmp.path() / "Tarnlow_Update.zip") == read_all(served));
  EXPECT_EQ(arguments_of_run(installer), "ran:/S\n");
  fs::remove(served);
  fs::remove(served.string() + ".sig");
}

}  // namespace
}  // namespace tarnlow::update
