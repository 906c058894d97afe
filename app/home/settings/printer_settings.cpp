/*
 * Builds the two cards of the printer page: one tells whether this computer can print to peers and
 * offers the driver installation, the other chooses what happens to incoming jobs. Both cards are
 * made from the core's current answers in build(), so a change is stored first and the tab is then
 * rebuilt to show it. An installation is only started here; its outcome comes back later as an
 * event, which either rebuilds the tab or puts an error text into the shared failure_ observable.
 */
#include "home/settings/printer_settings.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/combo_box.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/event_routes.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "home/settings/settings_log.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "session/print_requests.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// On the tab's scope: one store, then the tab rebuilt.
QCoro::Task<> storePrinterOption(WindowScope* scope, Scope* flows, std::string key, std::string value,
                                 PrinterSettings* tab) {
  // The rebuild has to follow the finished store because it loads the options again. The wait is
  // bound to the tab's flows, since tab is used right after it.
  co_await guardedBy(*flows, bindOf(*scope).mainSetLocalOption(std::move(key), std::move(value)));
  tab->rebuild();
}

QCoro::Task<> onInstallResult(QPointer<PrinterSettings> tab, std::weak_ptr<Observable<std::string>> failure,
                              EventMap event) {
  // A result after the page has gone changes nothing.
  if (!tab) co_return;
  // A missing or non-boolean "success" counts as a failure; the type is checked first because
  // get<bool>() throws on another type.
  const bool success = event.contains("success") && event["success"].is_boolean() && event["success"].get<bool>();
  if (success) {
    // outgoing() now asks the core again, so the install block gives way to whatever text fits the
    // new answers.
    tab->rebuild();
    co_return;
  }
  // The observable can be gone although the tab lives on, as a rebuild drops or replaces it.
  auto f = failure.lock();
  if (!f) co_return;
  f->set(event.contains("msg") && event["msg"].is_string() ? event["msg"].get<std::string>() : std::string());
}

// Only sends the command; the result arrives through the "install-printer-res" handler.
QCoro::Task<> installPrinter(WindowScope* scope) { co_await bindOf(*scope).mainSetCommon("install-printer", ""); }

}  // namespace

PrinterSettings::PrinterSettings(WindowScope& scope, QWidget* parent) : SettingsTab(scope, parent) {
  setObjectName("printerSettings");
  // Called from this constructor because the virtual build() reaches this class only once the base
  // part is complete.
  rebuild();
}

std::vector<QWidget*> PrinterSettings::build() { return {outgoing(), incoming()}; }

// The checks run from the most basic obstacle to the last, and the first that applies decides the
// text: on a supported system with a program that is not installed, the missing driver is not
// mentioned.
QWidget* PrinterSettings::outgoing() {
  Corvidex& bind = bindOf(scope_);
  const std::string appName = scope_.get<ClientInfo>().appName();
  const bool supported = bind.mainGetCommonSync("is-support-printer-driver") == "true";
  const bool installed = bind.mainIsInstalled();
  const bool driverInstalled = bind.mainGetCommonSync("is-printer-installed") == "true";
  QWidget* body = nullptr;
  if (!supported) {
    body = settingsPlainLabel(qtranslate(scope_, "printer-os-requirement-tip"));
  } else if (!installed) {
    body = settingsPlainLabel(qtranslate(scope_, "printer-requires-installed-{" + appName + "}-client-tip"));
  } else if (!driverInstalled) {
    body = tipPrinterNotInstalled();
  } else {
    body = settingsPlainLabel(qtranslate(scope_, "printer-{" + appName + "}-ready-tip"));
  }
  // Keeps the name the install block gave itself; the plain labels get the common one.
  body->setObjectName(body->objectName().isEmpty() ? QString("printerOutgoingText") : body->objectName());
  return settingsCard(scope_, "Outgoing Print Jobs", {body});
}

QWidget* PrinterSettings::tipPrinterNotInstalled() {
  const std::string appName = scope_.get<ClientInfo>().appName();
  // A new observable for each build, so an error from an earlier attempt does not reappear after a
  // rebuild.
  failure_ = std::make_shared<Observable<std::string>>(std::string());
  // The handler belongs to the window's event stream and outlives the tab.
  QPointer<PrinterSettings> self(this);
  // Weak, so that the long-lived handler does not keep the observable alive.
  std::weak_ptr<Observable<std::string>> weak = failure_;
  scope_.get<PlatformFFI>().registerEventHandler(
      "install-printer-res", "install-printer-res",
      [self, weak](const EventMap& e) { return onInstallResult(self, weak, e); }, true);

  auto* block = new QWidget;
  block->setObjectName("printerInstallBlock");
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  const QString notInstalled = qtranslate(scope_, "printer-{" + appName + "}-not-installed-tip");
  auto* text = settingsPlainLabel(notInstalled);
  text->setObjectName("printerOutgoingText");
  column->addWidget(text);
  // Held by the cards' scope: let go when a rebuild replaces the label.
  cards().own(failure_->listen([t = text, notInstalled](const std::string& msg) {
    // An empty message brings back the normal text and colour; any other is shown in red.
    t->setText(msg.empty() ? notInstalled : QString::fromStdString(msg));
    t->setStyleSheet(msg.empty() ? QString() : QString("color: red;"));
  }));
  WindowScope* s = &scope_;
  auto failure = failure_;
  // Every press sends the command again, also while an installation runs.
  column->addWidget(settingButton(scope_, "Install {" + appName + "} Printer", [s, failure] {
    // Clears the previous error before the new attempt. The command runs on the window's scope, so
    // leaving the tab does not end it.
    failure->set(std::string());
    s->spawn(installPrinter(s), "install printer");
  }));
  return block;
}

QWidget* PrinterSettings::incoming() {
  const PrinterOptions options = PrinterOptions::load(scope_);
  WindowScope* s = &scope_;
  Scope* flows = &this->flows();
  std::vector<QWidget*> rows;
  // The empty value is a real choice, the default printer, and is also what gets stored for it.
  const std::vector<std::pair<const char*, const char*>> radios{
      {"Dismiss", "dismiss"}, {"use-the-default-printer-tip", ""}, {"use-the-selected-printer-tip", "selected"}};
  for (const auto& [label, value] : radios) {
    auto* radio = settingRadio<std::string>(scope_, value, options.action, label, [s, flows, this](std::string v) {
      flows->spawn(storePrinterOption(s, flows, kPrinterActionKey, std::move(v), this), "printer action");
    });
    radio->setProperty("optionValue", QString(value));
    rows.push_back(radio);
  }
  // Without any printer the list is left out; with some it can be used only while the action is
  // "selected".
  if (!options.printerNames.empty()) {
    auto* combo = new ComboBox(
        options.printerNames, options.printerNames, options.printerName,
        [s, flows, this](const std::string& name) {
          flows->spawn(storePrinterOption(s, flows, kPrinterSelectedNameKey, name, this), "printer name");
        },
        options.action == "selected");
    combo->setObjectName("printerNames");
    rows.push_back(combo);
  }
  OptionCheckBoxOptions o;
  o.isServer = false;
  // Dismissed jobs are never printed, so the automatic printing box is disabled for them.
  o.enabled = options.action != "dismiss";
  rows.push_back(new OptionCheckBox(scope_, cards(), "auto-print-tip", kPrinterAutoPrintKey, std::move(o)));
  return settingsCard(scope_, "Incoming Print Jobs", rows);
}

}  // namespace zr
