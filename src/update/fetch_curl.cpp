// The fetch with libcurl, built as a module of its own (see fetch_module.h).
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "update/download_progress.h"
#include "update/fetch_module.h"

namespace tarnlow::update {
namespace {

// Lets the unique_ptr in run() release the handle on every return path.
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// The size is compared first, so that std::equal does not read past the end of text. Header names
// may come in any case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Text that is all blanks gives an empty view. Once a first non-blank is found, the search for the
// last one cannot fail.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One GET: the body's pieces go to `body`; the response's status and size
// are checked before the first piece (and at the end, for an empty body).
class Transfer {
 public:
  using Body = std::function<std::string(std::string_view piece, std::uint64_t total)>;

  // url and options are kept by reference and must outlive run(); both callers build and run the
  // Transfer in one expression. body returns an empty string to go on, or an error text that ends
  // the transfer.
  Transfer(const std::string& url, const FetchOptions& options, std::function<bool()> stop,
           Body body)
      : url_(url), options_(options), stop_(std::move(stop)), body_(std::move(body)) {}

  // Good for one call, as the flags and counts are not reset. The callbacks run inside
  // curl_easy_perform() and leave their outcome in the members, which are then read from the most
  // specific cause to the most general.
  FetchResult run() {
    static std::once_flag once;
    // Once per process, whichever thread fetches first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return {false, "the download cannot be set up"};
    easy_ = easy.get();
    char error[CURL_ERROR_SIZE] = {};
    // The low-speed limit takes whole seconds, so the timeout is rounded up: 1500 ms gives 2499 /
    // 1000 = 2. At least 1, because 0 would switch the limit off.
    const long seconds = std::max(1, (options_.timeout_ms + 999) / 1000);
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    // Set apart from the first address's protocols, so that a redirect cannot lead away from
    // https.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout_ms));
    // No byte for the timeout's length, from the request on: the server
    // is not answering.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadChunk));
    // Keeps libcurl from using signals, which do not suit a program with several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error);
    if (!options_.ca_file.empty()) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, options_.ca_file.c_str());
      // Clears the default certificate directory; otherwise its authorities would be accepted next
      // to those in ca_file.
      curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default; without this on_progress would not run.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);

    const CURLcode code = curl_easy_perform(easy_);
    // First, because a stop also makes libcurl return an error, which must not be reported as a
    // failure.
    if (stopped_) return {true, {}};
    // Set by a callback that ended the transfer; it says more than libcurl's general write error.
    if (!error_.empty()) return {false, error_};
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return {false, "the update server did not answer within " + std::to_string(seconds) + " s"};
    }
    // The buffer stays empty when libcurl has no details; the code's standard text is used then.
    if (code != CURLE_OK) return {false, error[0] != '\0' ? error : curl_easy_strerror(code)};
    // With an empty body on_body was not called, so this is the first check; otherwise it repeats
    // the earlier result.
    if (!check_response()) return {false, error_};
    // A total of 0 means the size is unknown, and nothing is compared.
    if (total_ > 0 && received_ != total_) {
      return {false, "the download ended after " + std::to_string(received_) + " of " +
                         std::to_string(total_) + " bytes"};
    }
    return {};
  }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // Without this the length given with a redirect would be taken for the final response's when
      // that one has none.
      transfer->length_header_.reset();  // a new response (after a redirect)
    } else if (starts_with_nocase(line, "content-length:")) {
      // The prefix is 15 characters long, so "Content-Length: 512" with its line end leaves "512".
      transfer->length_header_ = std::string(trimmed(line.substr(15)));
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    // Before the bytes are used, so that the text of an error page does not end up in the file or
    // the body.
    if (!transfer->check_response()) return CURL_WRITEFUNC_ERROR;
    if (transfer->stop_ && transfer->stop_()) {
      // Tells run() that this write error is a stop and not a failure.
      transfer->stopped_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    transfer->received_ += bytes;
    transfer->error_ = transfer->body_(std::string_view(data, bytes), transfer->total_);
    return transfer->error_.empty() ? bytes : CURL_WRITEFUNC_ERROR;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Also while no data comes, so that a stop does not wait for the server.
    auto* transfer = static_cast<Transfer*>(self);
    if (transfer->stop_ && transfer->stop_()) {
      transfer->stopped_ = true;
      // Any value but 0 makes libcurl end the transfer.
      return 1;
    }
    return 0;
  }

  // The final response's status and size, looked at once.
  bool check_response() {
    // Later pieces get the remembered answer; error_ is still empty if all went well.
    if (checked_) return error_.empty();
    checked_ = true;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      char* where = nullptr;
      // The address after redirects, which is the one that answered; url_ stands in if libcurl
      // gives none.
      curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &where);
      error_ = "the server answered " + std::to_string(status) + " for " +
               (where != nullptr ? where : url_);
      return false;
    }
    const std::optional<std::uint64_t> total = content_length(
        length_header_ ? std::optional<std::string_view>(*length_header_) : std::nullopt);
    // A missing header gives 0 and passes. Only a header that is present can fail, such as "12x",
    // so length_header_ has a value here.
    if (!total) {
      error_ = "the server gave a size that is not a whole number: " + *length_header_;
      return false;
    }
    total_ = *total;
    return true;
  }

  const std::string& url_;
  const FetchOptions& options_;
  std::function<bool()> stop_;
  Body body_;
  CURL* easy_ = nullptr;
  std::optional<std::string> length_header_;
  bool checked_ = false;
  bool stopped_ = false;
  std::string error_;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

FetchResult fetch_to_file(const std::string& url, const std::filesystem::path& file,
                          const FetchOptions& options, const std::function<bool()>& stop,
                          const std::function<void(std::uint64_t, std::uint64_t)>& piece) {
  // Reads errno, so it must be called straight after the call that failed.
  const auto write_error = [&file] {
    return "cannot write " + file.string() + ": " + std::strerror(errno);
  };
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileClose> out(_wfopen(file.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, FileClose> out(std::fopen(file.c_str(), "wb"));
#endif
  if (!out) return {false, write_error()};
  std::uint64_t downloaded = 0;
  FetchResult result =
      Transfer(url, options, stop, [&](std::string_view bytes, std::uint64_t total) {
        // A short write returns the error text, which ends the transfer through on_body.
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
          return write_error();
        }
        downloaded += bytes.size();
        // Called after the write, so the count covers only bytes the stream has accepted.
        piece(downloaded, total);
        return std::string();
      }).run();
  // What was written stays, whatever happened; a failure to put it on
  // disk is a failure of the download.
  const bool closed = std::fclose(out.release()) == 0;
  // Closing flushes the buffered bytes, so a full disk may show only here. An earlier error or a
  // stop is kept as the result. release() gave up ownership before, so FileClose does not close
  // the file twice.
  if (!closed && result.error.empty() && !result.stopped) result.error = write_error();
  return result;
}

// Passes no stop function; the callbacks test for that before asking.
FetchResult fetch_small(const std::string& url, std::size_t max_bytes, const FetchOptions& options,
                        std::string* body) {
  body->clear();
  return Transfer(url, options, nullptr,
                  [&](std::string_view bytes, std::uint64_t) {
                    // Tested before appending: with a limit of 100 and 90 bytes held, a piece of
                    // 20 fails and *body keeps the 90.
                    if (body->size() + bytes.size() > max_bytes) {
                      return "more than " + std::to_string(max_bytes) + " bytes";
                    }
                    body->append(bytes);
                    return std::string();
                  })
      .run();
}

// The loader compares the version before it uses the two functions. The table is a constant of the
// module, so it stays valid as long as the library is loaded.
constexpr FetchFunctions kFunctions{kFetchModuleVersion, &fetch_to_file, &fetch_small};

}  // namespace
}  // namespace tarnlow::update

// C linkage keeps the exported name plain, so that the loader can look it up by a fixed string.
extern "C" TARNLOW_FETCH_EXPORT const tarnlow::update::FetchFunctions* tarnlow_fetch_functions() {
  return &tarnlow::update::kFunctions;
}
