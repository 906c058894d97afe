#pragma once
// What the session toolbar's menus offer for one session at this moment: entries
// built fresh from the session's state each time a menu opens or a toolbar
// shortcut fires. An entry with an action id also binds its action into the
// session's shortcut model, so that a chord does what choosing the entry does.

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zr {

class FFI;
class OverlayDialogManager;
class WindowScope;
class Uuid;

// A label view; none shows `text` as it was when built.
using EntryView = std::function<QWidget*()>;

struct TTextMenu {
  QString text{};
  EntryView child{};
  // None shows the entry disabled.
  std::function<void()> onPressed{};
  EntryView trailingIcon{};
  // A separator line, of which nothing else shows.
  bool divider = false;
  std::optional<std::string> actionId{};
};

struct TToggleMenu {
  QString text{};
  EntryView child{};
  bool value = false;
  // None shows the entry disabled; an absent value does nothing.
  std::function<void(std::optional<bool>)> onChanged{};
  std::optional<std::string> actionId{};
};

template <class T>
struct TRadioMenu {
  QString text{};
  EntryView child{};
  T value{};
  T groupValue{};
  std::function<void(std::optional<T>)> onChanged{};
  std::optional<std::string> actionId{};
  bool selected() const { return value == groupValue; }
};

// The shortcut action ids each entry group owns, in order.
extern const std::vector<std::string> kControlsActionIds;
extern const std::vector<std::string> kViewStyleActionIds;
extern const std::vector<std::string> kImageQualityActionIds;
extern const std::vector<std::string> kCodecActionIds;
extern const std::vector<std::string> kCursorActionIds;
extern const std::vector<std::string> kDisplayToggleActionIds;
extern const std::vector<std::string> kKeyboardToggleActionIds;

// Unregisters the owned ids, then binds each entry's action (the negation of its
// value as built); returns the list unchanged.
std::vector<TToggleMenu> registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> entries,
                                                     const std::vector<std::string>& ownedActionIds);
// The same for radio entries: the bound action selects that entry's value.
std::vector<TRadioMenu<std::string>> registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<std::string>> entries,
                                                                const std::vector<std::string>& ownedActionIds);

// The entries of the "Control Actions" menu for the session `ffi` of peer `id`; binds the
// Controls group before it returns.
std::vector<TTextMenu> toolbarControls(const std::string& id, const std::shared_ptr<FFI>& ffi);

// The two actions of the "OS Password" entry.
QCoro::Task<> handleOsPasswordAction(Uuid sessionId, OverlayDialogManager& dialogManager);
void handleOsPasswordEditIcon(Uuid sessionId, OverlayDialogManager& dialogManager);

// The window's record that the OS password's edit icon was pressed and its dialog is open.
struct OsPasswordEditState {
  bool isEditOsPassword = false;
  static OsPasswordEditState& of(WindowScope& scope);
};

inline constexpr std::chrono::seconds kScreenshotCooldown{30};

// The sign-in that the audit note asks for when nobody is signed in; the sign-in pages
// register it in the window's locator. True once signed in.
struct LoginPrompt {
  std::function<QCoro::Task<bool>(WindowScope&)> show;
};

}  // namespace zr
