/*
 * Builds the pages that the home and the settings tab show. Each builder asks the scope's
 * HomePages for its own function and, if the set or that one function is absent, returns a plain
 * named widget, so a partly filled set works too.
 */
#include "home/home_pages.h"

#include "foundation/core/window_scope.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {
// Null when the scope has no HomePages; each caller tests for that before it looks at a function.
HomePages* pages(WindowScope& scope) { return scope.locator().tryFind<HomePages>().get(); }

QWidget* namedPage(const char* objectName, const QString& text) {
  auto* page = new QWidget;
  page->setObjectName(objectName);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return page;
}
}  // namespace

std::string settingsTabKeyName(SettingsTabKey key) {
  // The cast key is the index, so the names must keep the enum's order: safety is 1 and gives
  // "safety".
  constexpr const char* names[] = {"general", "safety", "network", "display", "account", "printer", "about"};
  return names[static_cast<int>(key)];
}

QWidget* buildPeerTabPage(WindowScope& scope) {
  if (auto* p = pages(scope); p && p->peerTabPage) return p->peerTabPage(scope);
  auto* page = new QWidget;
  page->setObjectName("peerTabPage");
  return page;
}

QWidget* buildHostPage(WindowScope& scope) {
  if (auto* p = pages(scope); p && p->hostPage) return p->hostPage(scope);
  return namedPage("hostPage", "ZantorRemoteHost");
}

QWidget* buildTechnicianPage(WindowScope& scope) {
  if (auto* p = pages(scope); p && p->technicianPage) return p->technicianPage(scope);
  return namedPage("technicianPage", "ZantorRemoteTechnician");
}

QWidget* buildSettingsPage(WindowScope& scope, SettingsTabKey initialPage) {
  if (auto* p = pages(scope); p && p->settingsPage) return p->settingsPage(scope, initialPage);
  auto* page = new QWidget;
  page->setObjectName("settingsPage");
  // Records the requested tab on the plain page, where the home tests read it.
  page->setProperty("initialPage", QString::fromStdString(settingsTabKeyName(initialPage)));
  return page;
}

}  // namespace zr
