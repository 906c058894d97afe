#pragma once
// Short self-removing notices over the window's root overlay.

#include <QPointF>

#include <chrono>
#include <string>

class QWidget;

namespace zr {

class WindowScope;

struct ToastOptions {
  // Horizontal and vertical from -1 to 1; the centre is (0, 0).
  QPointF alignment{0, 0.8};
  std::chrono::milliseconds duration{3000};
  // A spinner instead of a text.
  bool loading = false;
  // A click on it closes it; otherwise clicks pass through.
  bool closeOnClick = false;
  bool error = false;
  // Replaces a text toast of the same group still shown.
  std::string replaceGroup{};
};

// Shown as given (callers translate); none without a root overlay. Answers the toast's view.
QWidget* showToast(WindowScope& scope, const std::string& text, ToastOptions options = {});

}  // namespace zr
