#pragma once
// The question a window asks before it closes several tabs at once.

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <optional>

namespace zr {

class WindowScope;
class DesktopTabController;
class OverlayDialogManager;

constexpr const char* kOptionEnableConfirmClosingTabs = "enable-confirm-closing-tabs";

// What the dialog shows, already translated.
struct CloseConfirmTexts {
  QString title, text, checkLabel, cancel, ok;
};

// Shows the question and answers the state of its check box, or none when cancelled.
// The window's global session object registers one that shows it through its dialog manager.
struct CloseConfirmPresenter {
  std::function<QCoro::Task<std::optional<bool>>(WindowScope&, CloseConfirmTexts, bool initiallyChecked)> show;
};

// True when the user confirmed; the choice to be asked again is stored first.
QCoro::Task<bool> closeConfirmDialog(WindowScope& scope);

// The close handler of a session window: with two or more tabs and the option on,
// asks and clears the tabs on a yes. Answers whether the window may close.
QCoro::Task<bool> confirmClosingTabs(WindowScope& scope, DesktopTabController& controller);

// The question as a dialog of `manager`: the state of its check box, or none when cancelled.
// `manager` is read before the first await only; none shows nothing.
QCoro::Task<std::optional<bool>> showCloseConfirmDialog(OverlayDialogManager* manager,
                                                        CloseConfirmTexts texts, bool checked);

}  // namespace zr
