// Settings values as the window reads them: a hand-edited settings file may
// hold any kind of value under a key, and the window falls back instead of
// failing.
#pragma once

#include <QString>

#include "settings/settings_manager.h"

namespace tarnlow::ui {

// A switch's position: the stored value as a flag, fallback when none.
bool stored_flag(const settings::SettingsManager& settings, const char* key, bool fallback);

// A stored text, or fallback when the key holds none.
QString stored_text(const settings::SettingsManager& settings, const char* key,
                    const char* fallback);

}  // namespace tarnlow::ui
