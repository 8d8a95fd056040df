#include "engine/internal/housekeeping.h"

#include <algorithm>

#include "engine/media_types.h"

namespace tarnlow::engine::internal {
namespace {

// Where a rule looks, on the path in lower case.
enum class Where {
  kName,         // the file's name
  kNamePrefix,   // the start of the file's name
  kExtension,    // the file's extension, anywhere
  kFolder,       // a folder of this name anywhere on the path
  kRootFolder,   // the path begins with it
  kUnderFolder,  // an extension, in a folder of this name anywhere
};

struct Rule {
  Where where;
  std::string_view text;
  std::string_view extension = {};  // kUnderFolder
};

constexpr Rule kComputer[] = {
    {Where::kNamePrefix, "._"},  // a Mac's AppleDouble note about the file after "._"
    {Where::kName, ".ds_store"},
    {Where::kName, "thumbs.db"},
    {Where::kName, "desktop.ini"},
    {Where::kName, ".metadata_never_index"},
    {Where::kFolder, ".trashes"},
    {Where::kFolder, ".spotlight-v100"},
    {Where::kFolder, ".fseventsd"},
    {Where::kFolder, ".temporaryitems"},
    {Where::kFolder, "system volume information"},
    {Where::kFolder, "$recycle.bin"},
};

constexpr Rule kCamera[] = {
    // Canon: DPOF print orders and settings (MISC), the catalogues of the
    // camera's playback (CANONMSC, EOSMISC, *.CTG).
    {Where::kRootFolder, "misc/"},
    {Where::kRootFolder, "eosmisc/"},
    {Where::kRootFolder, "dcim/canonmsc/"},
    {Where::kExtension, ".ctg"},
    // Sony: the clip databases of XAVC, XDCAM and AVCHD cameras, and the
    // index of a stills camera's movies.
    {Where::kName, "mediapro.xml"},
    {Where::kName, "cueup.xml"},
    {Where::kName, "discmeta.xml"},
    {Where::kName, "status.bin"},
    {Where::kName, "sonycard.ind"},
    {Where::kNamePrefix, "avindex"},
    {Where::kRootFolder, "avf_info/"},
    {Where::kUnderFolder, "bdmv", ".bdm"},
    {Where::kUnderFolder, "playlist", ".mpl"},
    {Where::kUnderFolder, "clipinf", ".cpi"},
    {Where::kUnderFolder, "avchdtn", ".tdt"},
    {Where::kUnderFolder, "avchdtn", ".tid"},
    // GoPro: its settings (MISC), the camera's state (*.SAV) and the link
    // it puts on every card.
    {Where::kExtension, ".sav"},
    {Where::kName, "get_started_with_gopro.url"},
    // Nikon: the file list of the camera's playback.
    {Where::kName, "nc_fllst.dat"},
    // DJI keeps its flight logs and caches in MISC too (above).
};

// ASCII letters alike in either case; the rules are in lower case.
bool same(std::string_view text, std::string_view rule) {
  return text.size() == rule.size() &&
         std::equal(text.begin(), text.end(), rule.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool separator(char c) { return c == '/' || c == '\\'; }

bool matches(const Rule& rule, std::string_view path, std::string_view name) {
  switch (rule.where) {
    case Where::kName:
      return same(name, rule.text);
    case Where::kNamePrefix:
      return same(name.substr(0, rule.text.size()), rule.text);
    case Where::kExtension:
      return same(file_extension(name), rule.text);
    case Where::kRootFolder:
      // The rule's folder ends with '/': either separator on the card.
      return path.size() > rule.text.size() &&
             same(path.substr(0, rule.text.size() - 1),
                  rule.text.substr(0, rule.text.size() - 1)) &&
             separator(path[rule.text.size() - 1]);
    case Where::kFolder:
    case Where::kUnderFolder: {
      if (rule.where == Where::kUnderFolder && !same(file_extension(name), rule.extension)) {
        return false;
      }
      const std::string_view folders = path.substr(0, path.size() - name.size());
      for (std::size_t at = 0, end = 0; at < folders.size(); at = end + 1) {
        end = at;
        while (end < folders.size() && !separator(folders[end])) ++end;
        if (end == folders.size()) break;
        if (same(folders.substr(at, end - at), rule.text)) return true;
      }
      return false;
    }
  }
  return false;
}

template <std::size_t N>
bool any_of(const Rule (&rules)[N], std::string_view card_path) {
  std::size_t last = card_path.size();
  while (last > 0 && !separator(card_path[last - 1])) --last;
  const std::string_view name = card_path.substr(last);
  for (const Rule& rule : rules) {
    if (matches(rule, card_path, name)) return true;
  }
  return false;
}

}  // namespace

bool computer_file(std::string_view card_path) { return any_of(kComputer, card_path); }

bool computer_folder(std::string_view card_folder) {
  for (const Rule& rule : kComputer) {
    if (rule.where == Where::kFolder && matches(rule, card_folder, {})) return true;
  }
  return false;
}

bool computer_name(std::string_view name) {
  for (const Rule& rule : kComputer) {
    if (rule.where != Where::kFolder && matches(rule, name, name)) return true;
  }
  return false;
}

bool camera_housekeeping(std::string_view card_path) { return any_of(kCamera, card_path); }

}  // namespace tarnlow::engine::internal
