#pragma once
// The keyboard shortcuts page: every action this platform offers with its
// chord, an edit button that records a new chord in an in-window dialog, a
// clear button and a reset to the core's defaults. It keeps no copy of the
// configuration: every build and every edit reads the store again.

#include "input/shortcuts/recording_state.h"

#include "foundation/core/clock.h"
#include "foundation/core/scope.h"
#include "bridge/core_future.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QPushButton;

namespace zr {

class OverlayDialogManager;
class WindowScope;

// A question-mark icon whose tooltip tells what a switch does.
class InfoTooltipIcon : public QLabel {
  Q_OBJECT
public:
  InfoTooltipIcon(WindowScope& scope, const std::string& tipKey, QWidget* parent = nullptr);
  QString tip() const { return tip_; }

protected:
  bool event(QEvent* e) override;

private:
  void showTip();
  WindowScope& scope_;
  QString tip_;
  TimerHandle rest_;
};

class KeyboardShortcutsPageBody : public QScrollArea {
  Q_OBJECT
public:
  KeyboardShortcutsPageBody(WindowScope& scope, OverlayDialogManager& dialogs, QWidget* parent = nullptr);

  // Asks first; only a yes resets the bindings.
  void resetToDefaultsWithConfirm();
  void rebuild();

  // The page's operations.
  nlohmann::ordered_json readJson();
  QCoro::Task<> setBinding(std::string actionId, std::optional<nlohmann::ordered_json> binding,
                           std::optional<std::string> clearActionId);
  void onEdit(const std::string& actionId);
  void onClear(const std::string& actionId);
  std::string labelFor(const std::string& actionId);

  WindowScope& scope() const { return scope_; }
  OverlayDialogManager& dialogs() const { return dialogs_; }

private:
  QCoro::Task<> editFlow(std::string actionId);
  QCoro::Task<> resetFlow();
  WindowScope& scope_;
  OverlayDialogManager& dialogs_;
  // The page's flows: they end before its rows go.
  OwnedScope flows_;
};

class DesktopKeyboardShortcutsPage : public QWidget {
  Q_OBJECT
public:
  DesktopKeyboardShortcutsPage(WindowScope& scope, OverlayDialogManager& dialogs, QWidget* parent = nullptr);
  KeyboardShortcutsPageBody* body() const { return body_; }

private:
  KeyboardShortcutsPageBody* body_;
};

// The recording dialog's key surface: it takes the focus and consumes every key.
class ShortcutRecorder : public QWidget {
  Q_OBJECT
public:
  ShortcutRecorder(std::function<void(const RecordingKey&)> onKey, QWidget* parent = nullptr);

protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  std::function<void(const RecordingKey&)> onKey_;
};

// The toolkit's key event as the recorder takes it.
RecordingKey recordingKeyFromQt(WindowScope& scope, const QKeyEvent& event);

// Opens the dialog for one action; none when it is cancelled.
CoreFuture<std::optional<RecordingResult>> showRecordingDialog(
    OverlayDialogManager& dialogs, const std::string& actionId, const std::string& label,
    std::vector<nlohmann::ordered_json> bindings, std::function<std::string(const std::string&)> labelFor);

}  // namespace zr
