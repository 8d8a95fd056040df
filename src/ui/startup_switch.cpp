// "Monitor Upon Startup": the stored choice and the login item together;
// when the choice cannot be stored or the login item cannot be changed, the
// switch, the setting and the item all stay as they were.
#include <QCoreApplication>
#include <QMessageBox>

#include "log/log.h"
#include "platform/platform_utils.h"
#include "ui/settings_page.h"

namespace tarnlow::ui {

void SettingsPage::toggle_startup() {
  const bool on = var_startup->toBool();
  if (const Status stored = settings_.set("run_on_startup", on); !stored.is_ok()) {
    show_save_error(stored);
    *var_startup = !on;
    toggles.at(1)->toggle_switch()->update_state();
    // Only the value in memory goes back: the failed write left the file
    // holding the old choice, so a second failure here changes nothing.
    ignore_status(settings_.set("run_on_startup", !on));
    return;
  }
  // The running program: installed, or the development build itself.
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const platform::StartupResult result = platform::manage_startup(on, program);
  if (result.success) {
    log::root().info("{}", result.message);
    return;
  }
  log::root().error("{}", result.message);
  QMessageBox::critical(this, QStringLiteral("Error"), QString::fromStdString(result.message));
  *var_startup = !on;
  toggles.at(1)->toggle_switch()->update_state();
  if (const Status restored = settings_.set("run_on_startup", !on); !restored.is_ok()) {
    show_save_error(restored);
  }
}

}  // namespace tarnlow::ui
