// The update download's throughput and memory against curl: the same
// 256 MiB file fetched over loopback HTTPS from the tests' update server
// (tests/support/update_server.py, a certificate authority made here),
// each written to a file in the same folder, rounds taken in turn.
// Tarnlow's time runs from the start of the download (as the window runs
// it, progress texts and all) to the end of its last piece, before the
// signature is looked at; its memory is the resident size sampled every
// 5 ms while the bytes come, less the size just before.
//
// Usage: tarnlow-update-download-bench [--rounds N] [--mib N]
// Prints one JSON object.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "update/update_download.h"

namespace fs = std::filesystem;

namespace {

// The server and the work folder, so that a failed run leaves neither.
QProcess* server_process = nullptr;
fs::path work_folder;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "update download bench: %s\n", what);
  if (server_process != nullptr) {
    server_process->kill();
    server_process->waitForFinished();
  }
  std::error_code ec;
  if (!work_folder.empty()) fs::remove_all(work_folder, ec);
  std::exit(1);
}

void run_ok(const QString& program, const QStringList& args) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, args);
  if (!process.waitForFinished(600000) || process.exitCode() != 0) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(program),
                 process.readAllStandardError().constData());
    die("a tool failed");
  }
}

// A certificate authority and a certificate for 127.0.0.1 signed by it.
void make_authority(const fs::path& dir) {
  const auto at = [&](const char* name) { return QString::fromStdString((dir / name).string()); };
  std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\n";
  run_ok("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"),
                     "-out", at("ca.pem"), "-days", "1", "-subj", "/CN=bench authority", "-addext",
                     "basicConstraints=critical,CA:TRUE"});
  run_ok("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"), "-out",
                     at("server.csr"), "-subj", "/CN=127.0.0.1"});
  run_ok("openssl",
         {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
          "-CAcreateserial", "-out", at("server.pem"), "-days", "1", "-extfile", at("server.ext")});
}

void write_random(const fs::path& file, std::size_t mib) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  for (std::size_t i = 0; i < mib; ++i) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
  if (!out) die("cannot write the served file");
}

// The resident size, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Round {
  double seconds = 0;
  long growth_kib = 0;
};

// Notes when the last piece has come: the first status that is not a
// download text.
class Timing : public tarnlow::update::DownloadReport {
 public:
  using Clock = std::chrono::steady_clock;
  void status(const std::string& text) override {
    if (!done && text.rfind("Downloading", 0) != 0) done = Clock::now();
  }
  void progress(int) override {}
  void failed(const std::string&) override {}
  void extracted(const std::filesystem::path&) override {}
  void handed_over() override {}
  std::optional<Clock::time_point> done;
};

// One download by Tarnlow's code, into folder. The bench's download has no
// key, so it ends as a failure right after the last piece.
Round tarnlow_download(const std::string& url, const fs::path& folder, const fs::path& authority,
                       bool timed = true) {
  tarnlow::update::UpdateDownloadSetup setup;
  setup.folder = folder;
  setup.fetch.ca_file = (authority / "ca.pem").string();
  Timing timing;
  const long before = resident_kib();
  std::atomic<long> peak = before;
  std::atomic<bool> sampling = true;
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Timing::Clock::now();
  tarnlow::update::run_update_download(
      url, setup, [] { return false; }, timing);
  sampling = false;
  sampler.join();
  if (!timed) return {};
  if (!timing.done) die("the download did not finish");
  return {std::chrono::duration<double>(*timing.done - start).count(),
          std::max(peak.load(), resident_kib()) - before};
}

double curl_download(const std::string& url, const fs::path& file, const fs::path& authority) {
  QProcess curl;
  QElapsedTimer timer;
  timer.start();
  curl.start("curl",
             {"-sS", "--fail", "--cacert", QString::fromStdString((authority / "ca.pem").string()),
              "-o", QString::fromStdString(file.string()), QString::fromStdString(url)});
  if (!curl.waitForFinished(600000) || curl.exitCode() != 0) die("curl failed");
  return seconds_of(timer);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 5;
  std::size_t mib = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--mib") == 0) mib = static_cast<std::size_t>(std::atoll(argv[i + 1]));
  }
  const fs::path work = work_folder =
      fs::temp_directory_path() / ("tarnlow-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "site");
  fs::create_directories(work / "tarnlow");
  fs::create_directories(work / "curl");
  make_authority(work);
  write_random(work / "site" / "Tarnlow_Setup.exe", mib);
  std::ofstream(work / "site" / "Tarnlow_Setup.exe.sig") << std::string(64, 's');

  QProcess server;
  server_process = &server;
  server.start("python3", {QStringLiteral(TARNLOW_UPDATE_SERVER),
                           QString::fromStdString((work / "site").string()),
                           QString::fromStdString((work / "server.pem").string()),
                           QString::fromStdString((work / "server.key").string())});
  if (!server.waitForReadyRead(10000)) die("the server did not start");
  const int port = QString::fromUtf8(server.readLine()).trimmed().toInt();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/Tarnlow_Setup.exe";

  // A first small exchange of each kind, so that neither pays for loading
  // its TLS library in a round.
  tarnlow_download(url + ".sig", work / "tarnlow", work, /*timed=*/false);
  curl_download(url + ".sig", work / "curl" / "warm", work);

  std::vector<double> ours, theirs;
  long growth = 0;
  for (int round = 0; round < rounds; ++round) {
    theirs.push_back(curl_download(url, work / "curl" / "Tarnlow_Update.exe", work));
    const Round r = tarnlow_download(url, work / "tarnlow", work);
    if (fs::file_size(work / "tarnlow" / "Tarnlow_Update.exe") != mib << 20) die("short download");
    ours.push_back(r.seconds);
    growth = std::max(growth, r.growth_kib);
  }
  server.kill();
  server.waitForFinished();
  server_process = nullptr;
  fs::remove_all(work);

  const double megabytes = static_cast<double>(mib) * 1.048576;
  const double tarnlow_rate = megabytes / median(ours);
  const double curl_rate = megabytes / median(theirs);
  std::printf(
      "{\"mib\": %zu, \"rounds\": %d, \"tarnlow_s\": %.3f, \"curl_s\": %.3f, "
      "\"tarnlow_mb_s\": %.0f, \"curl_mb_s\": %.0f, \"throughput_ratio\": %.2f, "
      "\"rss_growth_mib\": %.1f}\n",
      mib, rounds, median(ours), median(theirs), tarnlow_rate, curl_rate, tarnlow_rate / curl_rate,
      static_cast<double>(growth) / 1024.0);
  return 0;
}
