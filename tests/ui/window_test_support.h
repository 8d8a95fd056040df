// Shared by the window's Qt tests: a settings store of its own, and answers
// to modal dialogs.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <source_location>
#include <vector>

#include "settings/settings_manager.h"
#include "support/temp_dir.h"
#include "ui/tarnlow_gui.h"

namespace tarnlow::testing {

// A status the test does not examine itself, such as that of a setting
// written to set the test up, must still be ok: a failure fails the test
// where it happened, with why, instead of being dropped.
inline void qexpect_ok(const Status& status,
                       std::source_location where = std::source_location::current()) {
  if (!status.is_ok()) {
    QTest::qFail(status.message().c_str(), where.file_name(), static_cast<int>(where.line()));
  }
}

// A store in a fresh folder. One drive is configured, so that the window's
// first-run drive dialog stays shut; a test of that dialog asks for none.
struct Store {
  explicit Store(bool with_drive = true) {
    if (with_drive)
      tarnlow::testing::qexpect_ok(
          settings.set("target_drives", {{"TEST_CARD", {(dir / "backup").string()}}}));
  }
  TempDir dir;
  settings::SettingsManager settings{
      dir / "settings.json",
      settings::default_settings({.macos = false, .home = dir.path(), .base_dir = dir.path()})};
};

// The window's start-up work at once, for a test that wants it without the
// real delays (a window that is never started does none).
inline constexpr ui::StartupDelays kStartAtOnce{{}, {}, {}, {}};

// Calls act with the next modal dialog of type Dialog once it is open.
template <typename Dialog>
void on_next_modal(std::function<void(Dialog*)> act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start(10);
}

// Answers the next message box with button; its title and text land in
// *seen.
inline void answer_next_box(QMessageBox::StandardButton button, QStringList* seen) {
  on_next_modal<QMessageBox>([button, seen](QMessageBox* box) {
    *seen << box->windowTitle() << box->text();
    box->button(button)->click();
  });
}

// Answers the next boxes in turn, each once the one before has closed.
inline void answer_boxes(std::vector<QMessageBox::StandardButton> buttons, QStringList* seen) {
  if (buttons.empty()) return;
  const QMessageBox::StandardButton button = buttons.front();
  buttons.erase(buttons.begin());
  on_next_modal<QMessageBox>([button, buttons, seen](QMessageBox* box) {
    *seen << box->windowTitle() << box->text();
    box->button(button)->click();
    QTimer::singleShot(0, [buttons, seen] { answer_boxes(buttons, seen); });
  });
}

}  // namespace tarnlow::testing
