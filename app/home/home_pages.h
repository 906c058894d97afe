#pragma once
// The pages of later subsystems that the main window's home shows: the peer tabs,
// the host and technician editions' homes and the settings page. Until those exist,
// the least page stands in; the composition root puts the real ones into the scope.

#include <QWidget>

#include <functional>
#include <string>

namespace zr {

class WindowScope;

enum class SettingsTabKey { general, safety, network, display, account, printer, about };
std::string settingsTabKeyName(SettingsTabKey key);

struct HomePages {
  std::function<QWidget*(WindowScope&)> peerTabPage;
  std::function<QWidget*(WindowScope&)> hostPage;
  std::function<QWidget*(WindowScope&)> technicianPage;
  std::function<QWidget*(WindowScope&, SettingsTabKey initialPage)> settingsPage;
  // Shows `page` when the settings page is open, else opens it there.
  std::function<void(WindowScope&, SettingsTabKey page)> switchSettingsPage;
};

// The scope's pages, or the least ones.
QWidget* buildPeerTabPage(WindowScope& scope);
QWidget* buildHostPage(WindowScope& scope);
QWidget* buildTechnicianPage(WindowScope& scope);
QWidget* buildSettingsPage(WindowScope& scope, SettingsTabKey initialPage);

// A guard against a newer registration: removes the entry only while it is `own`.
template <class T, class Locator>
void removeIfOwn(Locator& locator, const T* own, const std::string& tag = {}) {
  if (auto found = locator.template tryFind<T>(tag); found && found.get() == own) locator.template remove<T>(tag);
}

}  // namespace zr
