// The baseline of the start-up benchmark: a bare toolkit window of the main window's size,
// started the same way, marking its first showing on screen the same way.
#include <corvidex/first_show.h>

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  cvx::markFirstShow();
  QWidget w;
  w.resize(1280, 720);
  w.show();
  return app.exec();
}
