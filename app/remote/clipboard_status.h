#pragma once
// The file copy-and-paste strip over the bottom of the remote image: what the
// transfer does, its progress, and a button to cancel it or dismiss the strip.
// A finished or cancelled transfer's strip dismisses itself after 5 s; one left
// "cancelling" by a core that never answers goes after a longer wait.

#include "foundation/core/clock.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QToolButton;

namespace zr {

class WindowScope;

inline constexpr auto kClipboardStatusDismissAfter = std::chrono::seconds(5);
inline constexpr auto kClipboardStatusCancellingTimeout = std::chrono::seconds(15);

class ZantorRemoteClipboardStatus : public QWidget {
  Q_OBJECT
public:
  ZantorRemoteClipboardStatus(WindowScope& scope, std::function<void()> onDismiss, std::function<void()> onCancel,
                              QWidget* parent = nullptr);

  // Rebuilds the strip for the session's two values.
  void setValues(const std::string& state, int percent);

  const std::string& state() const { return state_; }
  bool shown() const { return shown_; }
  // What the strip shows: its text, the progress (none: a moving bar; no bar at all
  // in `hasProgressRow` false), the percentage text, the button.
  QString text() const;
  bool hasProgressRow() const;
  std::optional<double> progress() const { return progress_; }
  QString percentText() const;
  QToolButton* button() const { return button_; }
  bool dismissPending() const { return dismissTimer_.isActive(); }
  QSize sizeHint() const override;

private:
  void scheduleDismiss();

  WindowScope& scope_;
  std::function<void()> onDismiss_;
  std::function<void()> onCancel_;
  std::string state_;
  bool shown_ = false;
  bool everShown_ = false;
  std::optional<double> progress_;
  TimerHandle dismissTimer_;
  QWidget* card_ = nullptr;
  class StatusIcon* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QToolButton* button_ = nullptr;
  QWidget* progressRow_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* percent_ = nullptr;
};

}  // namespace zr
