#pragma once
// The General tab of the settings: the local service, theme, language, codec, audio
// input, recording, the long card of other options and the keyboard-shortcut switches.
// It keeps no copy of any option: every build reads the stores again.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "home/settings/settings_tab.h"

#include <QPushButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace zr {

class Scope;
class ScrollKeeper;
class WindowScope;

// The sign-in dialog of the account views, put in the window's scope by them; it answers
// whether a user is signed in afterwards. Until they are there, asking answers false.
struct SettingsLoginDialog {
  std::function<QCoro::Task<bool>(WindowScope&)> show;
};

// The relay fallback delay row: a field that keeps only a delay in seconds, and "Apply"
// while the typed text differs from the stored one.
class RelayDelayEditor : public QWidget {
  Q_OBJECT
public:
  RelayDelayEditor(WindowScope& scope, bool enabled, QWidget* parent = nullptr);
  ~RelayDelayEditor() override;
  QLineEdit* field() const { return field_; }
  // None while the typed text equals the saved one.
  QPushButton* applyButton() const { return apply_; }
  const std::string& savedText() const { return saved_.value(); }
  // Whether `text` as a whole is a delay this field keeps.
  static bool accepts(const QString& text);

private:
  friend QCoro::Task<> applyRelayDelay(WindowScope* scope, RelayDelayEditor* self);
  void onEdited(const QString& text);
  void refreshApply();

  WindowScope& scope_;
  // "Apply"'s flow: it ends when the row goes.
  std::unique_ptr<Scope> flows_;
  bool enabled_;
  QLineEdit* field_ = nullptr;
  QPushButton* apply_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  Observable<std::string> typed_;
  Observable<std::string> saved_;
};

// The wallpaper row's "Test": disabled while it counts down from its seconds to 0,
// showing "Test" again one second after 0.
class SettingCountDownButton : public QPushButton {
  Q_OBJECT
public:
  SettingCountDownButton(WindowScope& scope, std::string text, int seconds, std::function<void()> onPressed,
                         QWidget* parent = nullptr);

private:
  void tick();
  WindowScope& scope_;
  std::string text_;
  int seconds_;
  int left_ = 0;
  std::function<void()> onPressed_;
  TimerHandle timer_;
};

class GeneralSettings : public SettingsTab {
  Q_OBJECT
public:
  GeneralSettings(WindowScope& scope, std::function<void()> openShortcutsPage, QWidget* parent = nullptr);
  // The tab's flows end before its members go.
  ~GeneralSettings() override;

  // The same as rebuild() on the loop's next turn, unless the tab went meanwhile: for a language change.
  void rebuildLater();
  // The controls by option key (option check boxes), for the cards built so far.
  QWidget* optionRow(const std::string& key) const;
  QWidget* minToolbarEntry() const { return minToolbar_; }
  bool serviceButtonEnabled() const { return serviceBtnEnabled_->value(); }

protected:
  std::vector<QWidget*> build() override;
  void changeEvent(QEvent* e) override;

private:
  QWidget* service();
  QWidget* theme();
  QWidget* language();
  QWidget* hwcodec();
  QWidget* audio();
  QWidget* record();
  QWidget* other();
  QWidget* keyboardShortcuts();
  void scrollToMinToolbar();

  std::function<void()> openShortcutsPage_;
  std::shared_ptr<Observable<bool>> serviceStop_;
  std::shared_ptr<Observable<bool>> serviceBtnEnabled_ = std::make_shared<Observable<bool>>(true);
  QWidget* minToolbar_ = nullptr;
};

}  // namespace zr
