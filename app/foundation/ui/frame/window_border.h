#pragma once
// The thin border that frameless windows draw themselves on Windows 10, where
// the system draws none around them.

#include "foundation/core/observable.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <vector>

namespace zr {

class WindowScope;

struct WindowBorderStyle {
  QColor color;
  double width;
};
WindowBorderStyle windowBorderStyle(bool dark);

class WindowBorder : public QWidget {
  Q_OBJECT
public:
  // `mainWindow`: the main window draws all four sides in the dark theme.
  WindowBorder(QWidget* child, bool mainWindow, bool dark, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  bool isDark() const { return dark_; }
  void setDark(bool dark);
  // The lines go while the window is maximised or full screen.
  void followWindowState(Observable<bool>& maximized, Observable<bool>& fullscreen);
  void setWindowState(bool maximized, bool fullscreen);
  WindowBorderStyle style() const { return windowBorderStyle(dark_); }
  // The lines drawn now, in this widget's coordinates; none while hidden.
  std::vector<QRectF> lines() const;

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  class Lines;
  QWidget* child_;
  Lines* lines_;
  bool mainWindow_;
  bool dark_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  Subscription maximizedSub_, fullscreenSub_;
};

// On Windows 10 the child framed by the border lines; elsewhere the child itself.
QWidget* workaroundWindowBorder(WindowScope& scope, QWidget* child);

// A session window's content with the edges that resize its frameless window (none in the
// compatible mode, whose system frame resizes it) and the border of workaroundWindowBorder.
QWidget* frameSessionWindow(WindowScope& scope, QWidget* content);

}  // namespace zr
