// The window's own font, Nunito (regular and bold), from the resource
// folder's assets/fonts. Without it Qt shows a substitute, which is wider:
// table headings are cut.
#pragma once

namespace tarnlow::ui {

// After the QApplication exists, before the window: adds the files to the
// application's fonts. A file missing or unreadable is a WARNING, once.
// True when every file was added.
bool load_window_fonts();

}  // namespace tarnlow::ui
