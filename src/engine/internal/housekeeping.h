// What a card holds that is not its content: a computer's notes about the
// files ("._IMG_0001.JPG", ".DS_Store") and a camera's own catalogues,
// databases and print orders (Canon's MISC folder, Sony's MEDIAPRO.XML).
// Neither copied nor counted against formatting the card. The table is in
// housekeeping.cpp and documented in docs/offload.md.
#pragma once

#include <string_view>

namespace tarnlow::engine::internal {

// A computer's file: never the card's content, whatever its extension.
// card_path: the file's path on the card ('/' or '\\' between folders).
bool computer_file(std::string_view card_path);
// The same in two halves, for a walk that lists a folder's files together:
// a file is a computer's when its folder is (card_folder: the folder's path
// on the card, ending with a separator; empty at the root) or its name is.
bool computer_folder(std::string_view card_folder);
bool computer_name(std::string_view name);

// A camera's housekeeping: not the card's content unless its extension is
// tracked (a photo is never dropped by this table).
bool camera_housekeeping(std::string_view card_path);

}  // namespace tarnlow::engine::internal
