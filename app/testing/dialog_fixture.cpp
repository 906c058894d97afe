/*
 * Sets up a window for dialog tests and offers helpers to find and operate the dialogs in it. URL
 * launches and tab closings are recorded in lists instead of being carried out, and time moves
 * only through advance(). The helpers find widgets by object name and buttons by their "key"
 * property, so these names are a contract with the dialog code.
 */
#include "testing/dialog_fixture.h"

#include "foundation/ffi/platform_ffi.h"
#include "testing/pump.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/multiwindow/connect.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

namespace zr::testing {

DialogWindow::DialogWindow(bool core) : base_(0, core ? CoreScope::Loader::bridge : CoreScope::Loader::none) {
  WindowScope* scope_ = base_.scope.get();
  root_ = showRoot(*scope_, "main", 900, 700);
  scope_->locator().put(std::make_shared<UrlLauncher>(UrlLauncher{[this](const std::string& url) {
    openedUrls.push_back(url);
    // Answers true, so the code under test takes the URL as opened.
    return true;
  }}));
  auto hooks = std::make_shared<TabCloseHooks>();
  hooks->closeBy = [this](std::optional<std::string> key) { closedTabs.push_back(key); };
  scope_->locator().put(hooks);
  // Made last, when the root widget and the recording services are in place.
  manager_ = std::make_unique<OverlayDialogManager>(*scope_);
}

DialogWindow::~DialogWindow() {
  // The scope closes while the manager and widgets still exist. The manager, built on the scope,
  // and the root then go before closeScope().
  base_.scope->close();
  manager_.reset();
  delete root_;
  base_.closeScope();
}

void DialogWindow::advance(int ms) {
  base_.clock->advance(std::chrono::milliseconds(ms));
  // Moving the clock is followed by one pass of the event loop, for work that was posted to it.
  QCoreApplication::processEvents();
}

std::vector<QWidget*> visibleLayers(QWidget* root) {
  std::vector<QWidget*> out;
  for (QWidget* w : root->findChildren<QWidget*>("dialogLayer"))
    if (w->isVisible()) out.push_back(w);
  return out;
}

// Direct children of the root come first, where the last visible match is the topmost. Only
// without one does the search take the last visible layer at any depth.
QWidget* topLayer(QWidget* root) {
  // The children of one parent are painted in their stacking order.
  QWidget* top = nullptr;
  for (QObject* child : root->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && w->objectName() == "dialogLayer" && w->isVisible()) top = w;
  if (!top) {
    auto layers = visibleLayers(root);
    if (!layers.empty()) top = layers.back();
  }
  return top;
}

// Gives the keys in layout order; spacers hold no widget and are skipped, and a widget without a
// key gives an empty string.
std::vector<std::string> buttonKeys(QWidget* layer) {
  std::vector<std::string> out;
  if (!layer) return out;
  auto* actions = layer->findChild<QWidget*>("dialogActions");
  if (!actions) return out;
  auto* row = static_cast<QHBoxLayout*>(actions->layout());
  for (int i = 0; i < row->count(); ++i)
    if (auto* w = row->itemAt(i)->widget()) out.push_back(w->property("key").toString().toStdString());
  return out;
}

// Takes the first match, whether or not it is visible or enabled.
QAbstractButton* button(QWidget* layer, const std::string& key) {
  if (!layer) return nullptr;
  for (auto* b : layer->findChildren<QAbstractButton*>())
    if (b->property("key").toString().toStdString() == key) return b;
  return nullptr;
}

void pressKey(QWidget* layer, int key) {
  QWidget* target = layer->window()->focusWidget();
  // Focus outside this layer is ignored and the key goes to the dialog itself. The layer is
  // compared separately because isAncestorOf is false for the widget itself.
  if (!target || !(target == layer || layer->isAncestorOf(target)))
    target = layer->findChild<QWidget*>("customAlertDialog");
  QTest::keyClick(target, static_cast<Qt::Key>(key));
}

QString labelText(QWidget* layer, const char* objectName) {
  auto* l = layer ? layer->findChild<QLabel*>(objectName) : nullptr;
  // A missing layer or label reads as an empty string, just like a label without text.
  return l ? l->text() : QString();
}

}  // namespace zr::testing
