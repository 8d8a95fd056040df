// One folder's entries, read by the system's own calls (one file per system).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_walk.h"

namespace tarnlow::engine {

struct FolderListing {
  struct File {
    std::string name;
    FileInfo info;
  };
  std::string prefix;  // the folder's path as text, ending with a separator
  std::vector<File> files;
  std::vector<std::filesystem::path> subfolders;  // linked folders left out
  std::vector<WalkProblem> problems;              // in listing order
};

// The wanted regular files of a folder with their stat, in listing order,
// its sub-folders, and what was passed over. A folder that cannot be listed
// gives a listing with that problem alone. A stop request ends the listing
// where it stands.
FolderListing list_folder(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& wanted,
                          const WalkOptions& options);

}  // namespace tarnlow::engine
