#pragma once
// The Account tab (sign in or out, who is signed in) and the About tab (what the core
// reports of this program and this device).

#include "home/settings/settings_tab.h"

#include "foundation/core/observable.h"


#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;

namespace zr {

// The account views' sign-out confirmation, put in the window's scope by them.
struct SettingsLogOutDialog {
  std::function<void(WindowScope&)> show;
};

class AccountSettings : public SettingsTab {
  Q_OBJECT
public:
  explicit AccountSettings(WindowScope& scope, QWidget* parent = nullptr);
  QPushButton* accountButton() const { return button_; }
  QWidget* userPanel() const { return panel_; }

protected:
  std::vector<QWidget*> build() override;

private:
  QWidget* accountAction();
  QWidget* useInfo();
  QWidget* buildUserAvatar();
  QPushButton* button_ = nullptr;
  QWidget* panel_ = nullptr;
  std::vector<Subscription> subs_;
};

class AboutSettings : public SettingsTab {
  Q_OBJECT
public:
  explicit AboutSettings(WindowScope& scope, QWidget* parent = nullptr);
  // All four values have arrived and are shown.
  bool loaded() const { return values_.size() == 4; }
  // The shown line of a value ("version", "buildDate", "fingerprint", "myId").
  QString line(const std::string& key) const;

protected:
  std::vector<QWidget*> build() override;

private:
  friend QCoro::Task<> loadAbout(WindowScope* scope, AboutSettings* self);
  std::vector<std::pair<std::string, std::string>> values_;
};

inline constexpr const char* kPrivacyStatementUrl = "https://zantorremote.example/privacy";
inline constexpr const char* kWebsiteUrl = "https://zantorremote.example";

}  // namespace zr
