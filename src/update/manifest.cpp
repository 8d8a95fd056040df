/*
 * Turns the body of the server's manifest into an UpdateManifest or a kBadData status that says
 * why. parse_manifest checks encoding, syntax, the outer object, the version and then the
 * addresses, each step relying on the one before. It fills a local manifest and moves it out only
 * at the end, which is how a failure leaves the caller's untouched.
 */
#include "update/manifest.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace tarnlow::update {
namespace {

using Json = nlohmann::json;

// The result is a view into text, so it must be copied before text goes away.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Building a Json string does not check its bytes; dump does, and throws type_error.
bool is_utf8(std::string_view text) {
  try {
    (void)Json(std::string(text)).dump();  // refuses ill-formed UTF-8
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

}  // namespace

bool is_https_url(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  // Also keeps the loop below in range and leaves rest at least one character long.
  if (text.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  const std::string_view rest = text.substr(kScheme.size());
  if (rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;  // no host
  // Refuses spaces, control characters and DEL. Without the cast, bytes from 0x80 up would be
  // negative where char is signed and be refused too.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

Status parse_manifest(std::string_view body, std::string_view origin, UpdateManifest* read) {
  const auto bad = [](std::string why) {
    return Status::error(StatusCode::kBadData, std::move(why));
  };
  if (!is_utf8(body)) return bad("the manifest is not UTF-8 text");
  Json json;
  try {
    json = Json::parse(body);
  } catch (const Json::parse_error& error) {
    return bad(std::string("the manifest is not JSON: ") + error.what());
  }
  if (!json.is_object()) return bad("the manifest is not a JSON object");
  UpdateManifest manifest;
  if (const auto version = json.find("version"); version != json.end()) {
    if (!version->is_string()) return bad("the manifest's \"version\" is not text");
    manifest.version = std::string(trimmed(version->get_ref<const std::string&>()));
  }
  // The into pointers lead into the local manifest, so the table must be used up before the move
  // at the end.
  const struct {
    const char* key;
    std::string_view default_path;
    std::string* into;
  } addresses[] = {{"download_url", kDownloadPagePath, &manifest.download_url},
                   {"installer_url", kWindowsInstallerPath, &manifest.installer_url},
                   {"mac_installer_url", kMacPackagePath, &manifest.mac_installer_url}};
  for (const auto& address : addresses) {
    const auto member = json.find(address.key);
    if (member == json.end()) {
      *address.into = std::string(origin) + std::string(address.default_path);
      continue;
    }
    // is_string comes first because get_ref throws on another type. A member that is null counts
    // as present, and so fails instead of taking the default.
    if (!member->is_string() || !is_https_url(member->get_ref<const std::string&>())) {
      return bad(std::string("the manifest's \"") + address.key + "\" is not an https address");
    }
    *address.into = member->get<std::string>();
  }
  *read = std::move(manifest);
  return Status::ok();
}

}  // namespace tarnlow::update
