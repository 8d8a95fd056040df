// The start-up anchor: a bare Qt Widgets program that shows one empty main
// window, probed for its first painted frame exactly as tarnlow is.
#include <QApplication>
#include <QMainWindow>

#include "ui/first_frame_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(800, 600);
  tarnlow::ui::probe_first_frame(&window);
  window.show();
  return QApplication::exec();
}
