#include "engine/internal/housekeeping.h"

#include <string>

#include "engine/destination_index.h"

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

bool matches(const Rule& rule, std::string_view path, std::string_view name) {
  switch (rule.where) {
    case Where::kName:
      return name == rule.text;
    case Where::kNamePrefix:
      return name.starts_with(rule.text);
    case Where::kExtension:
      return file_extension(name) == rule.text;
    case Where::kRootFolder:
      return path.starts_with(rule.text);
    case Where::kFolder:
    case Where::kUnderFolder: {
      if (rule.where == Where::kUnderFolder && file_extension(name) != rule.extension) {
        return false;
      }
      const std::string_view folders = path.substr(0, path.size() - name.size());
      for (std::size_t at = 0; at < folders.size();) {
        const std::size_t end = folders.find('/', at);
        if (end == std::string_view::npos) break;
        if (folders.substr(at, end - at) == rule.text) return true;
        at = end + 1;
      }
      return false;
    }
  }
  return false;
}

template <std::size_t N>
bool any_of(const Rule (&rules)[N], std::string_view card_path) {
  const std::string path = to_lower_ascii(card_path);
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  for (const Rule& rule : rules) {
    if (matches(rule, path, name)) return true;
  }
  return false;
}

}  // namespace

bool computer_file(std::string_view card_path) { return any_of(kComputer, card_path); }

bool camera_housekeeping(std::string_view card_path) { return any_of(kCamera, card_path); }

}  // namespace tarnlow::engine::internal
