/*
 * Moves the server settings through the clipboard as one encoded text. An import is a coroutine
 * that trims, decodes and normalises the text, lists what differs from the stored options, asks
 * the user, and only then stores. Bad input ends in a toast and false before the question; a
 * refusal ends without a toast. An export encodes what the form's fields show at that moment,
 * whether stored or not. The two buttons start these paths and hold the same field controllers.
 */
#include "dialogs/settings/server_config_buttons.h"

#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/settings/settings_log.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// The order must match kServerOptionKeys, the controllers and the value list in
// serverConfigChanges, since all are read by the same index.
constexpr std::array<const char*, 4> kFieldLabels{"ID Server", "Relay Server", "API Server", "Key"};
constexpr int kKeyIndex = 3;

void toast(WindowScope& scope, const char* key, bool error = false) {
  showToast(scope, translate(scope, key), ToastOptions{.error = error});
}

std::string shownServer(WindowScope& scope, const std::string& value) {
  // An empty server appears as "(none)", so neither side of the arrow in a change line is blank.
  return value.empty() ? "(" + translate(scope, "none") + ")" : value;
}

// Each setter holds its own copy of the controller and tests it when called, so a form that lacks
// a field is simply skipped there.
ServerConfigFields fieldSetters(const ServerConfigControllers& controllers) {
  ServerConfigFields fields;
  for (size_t i = 0; i < 4; ++i)
    fields[i] = [edit = controllers[i]](const std::string& text) {
      if (edit) edit->setText(QString::fromStdString(text));
    };
  return fields;
}

// A grey paste or copy picture.
QIcon clipboardIcon(bool paste) {
  QPixmap pm(20, 20);
  // A new pixmap has undefined content, so it must be cleared before anything is drawn.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.6));
  if (paste) {
    p.drawRoundedRect(QRectF(4, 4, 12, 14), 2, 2);
    p.drawRect(QRectF(7, 2, 6, 4));
  } else {
    p.drawRoundedRect(QRectF(3, 3, 10, 11), 2, 2);
    p.drawRoundedRect(QRectF(7, 7, 10, 11), 2, 2);
  }
  return QIcon(pm);
}

// Asks before anything is stored: what changes, and whether the token may go in clear.
QCoro::Task<bool> confirmImport(WindowScope* scope, OverlayDialogManager& dialogManager,
                                std::vector<std::string> changes, bool plainHttpApi, bool signsOut) {
  // Captures the coroutine's parameters by reference. They live in its frame, which is kept while
  // the answer is awaited below.
  OverlayDialogManager::Builder<bool> builder = [&](DialogContext<bool>& ctx) -> QWidget* {
    // Copied out of the context because the buttons use it after this builder has returned.
    auto close = ctx.close;
    auto* content = new QWidget;
    content->setObjectName("importServerConfigConfirm");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* lead = new QLabel(qtranslate(
        *scope, changes.empty() ? "The imported configuration changes nothing." : "Importing changes these settings:"));
    lead->setWordWrap(true);
    column->addWidget(lead);
    for (const auto& line : changes) {
      auto* l = new QLabel(QString::fromStdString(line));
      l->setObjectName("importChange");
      // The line can hold text from the clipboard; as plain text, markup in it is displayed rather
      // than rendered.
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      l->setContentsMargins(12, 0, 0, 0);
      column->addWidget(l);
    }
    if (signsOut) {
      auto* out = new QLabel(qtranslate(*scope, "You will be signed out."));
      out->setObjectName("importSignsOut");
      column->addWidget(out);
    }
    auto ok = dialogButton(*scope, "OK", [close] { close(true); });
    ok->setObjectName("importOk");
    auto cancel = dialogButton(
        *scope, "Cancel", [close] { close(false); }, true);
    cancel->setObjectName("importCancel");
    if (plainHttpApi) {
      auto* warning = new QLabel(qtranslate(
          *scope, "The API server uses http://: your sign-in token would travel unencrypted over the network."));
      warning->setObjectName("importPlainHttpWarning");
      warning->setWordWrap(true);
      warning->setStyleSheet("color: #d32f2f;");
      column->addWidget(warning);
      auto* agree = new QCheckBox(literalLabel(qtranslate(*scope, "Send the token unencrypted all the same")));
      agree->setObjectName("importPlainHttpAgree");
      column->addWidget(agree);
      // With a plain http API server, OK stays off until the box is ticked, and unticking turns it
      // off again.
      ok->setEnabled(false);
      QObject::connect(agree, &QCheckBox::toggled, ok, [ok](bool on) { ok->setEnabled(on); });
    }
    // The dialog's own button: its submit runs only while the dialog is shown.
    auto submit = [close, ok] {
      // Submitting does not click the button, so its state has to be asked here; otherwise the
      // dialog could be submitted without the tick.
      if (ok->isEnabled()) close(true);
    };
    auto* title = new QLabel(qtranslate(*scope, "Import server config"));
    title->setObjectName("importServerConfigTitle");
    return new CustomAlertDialog(
        *scope, {.title = title, .content = content, .actions = {cancel, ok}, .onSubmit = submit, .onCancel = [close] {
                   close(false);
                 }});
  };
  auto shown = dialogManager.show<bool>(std::move(builder));
  auto answer = co_await std::move(shown);
  // A dialog that ends without an answer counts as a refusal.
  co_return answer.value_or(false);
}

}  // namespace

// Gives one line for each option whose stored value differs, and an empty list when nothing would
// change, which the dialog then says. The config should already be normalised, as the comparison
// is exact.
std::vector<std::string> serverConfigChanges(WindowScope& scope, const ServerConfig& config) {
  Corvidex& bind = bindOf(scope);
  const std::array<const std::string*, 4> values{&config.idServer, &config.relayServer, &config.apiServer, &config.key};
  std::vector<std::string> lines;
  for (size_t i = 0; i < 4; ++i) {
    const std::string stored = bind.mainGetOptionSync(kServerOptionKeys[i]);
    if (stored == *values[i]) continue;
    const std::string label = translate(scope, kFieldLabels[i]) + ": ";
    // The key itself is not shown, only that it changes.
    if (i == kKeyIndex)
      lines.push_back(label + translate(scope, values[i]->empty() ? "removed" : "replaced"));
    else
      lines.push_back(label + shownServer(scope, stored) + " \u2192 " + shownServer(scope, *values[i]));
  }
  return lines;
}

// Returns true only if the configuration was stored. The fields, errors and text come by value
// because the coroutine outlives the click that starts it; the scope and the dialog manager are
// references and must last until it ends.
QCoro::Task<bool> importServerConfigConfirmed(WindowScope& scopeRef, OverlayDialogManager& dialogManager,
                                              ServerConfigControllers controllers,
                                              std::shared_ptr<ServerConfigErrors> errMsgs,
                                              std::optional<std::string> text) {
  WindowScope* scope = &scopeRef;
  // Absent text and text that trims to nothing take the same path.
  const std::string t = trimmedServerText(text.value_or(""));
  if (t.empty()) {
    toast(*scope, "Clipboard is empty");
    co_return false;
  }
  ServerConfig config;
  // The reason for a failed decode goes to the debug log, while the user sees a general message.
  try {
    config = ServerConfig::decode(t);
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "the server configuration does not decode:"
                                  << QString::fromStdString(exceptionText(e));
    toast(*scope, "Invalid server configuration", true);
    co_return false;
  }
  config.normalizeForStore();
  if (config.idServer.empty()) {
    toast(*scope, "Invalid server configuration", true);
    co_return false;
  }
  const bool plainHttpApi = config.apiServer.starts_with("http://");
  bool signsOut = false;
  // The sign-out notice needs a signed-in user and a changed API server, which is option 2.
  // Without the hooks no notice is given.
  if (auto hooks = scope->locator().tryFind<ServerConfigHooks>(); hooks && hooks->isLogin && hooks->isLogin())
    signsOut = bindOf(*scope).mainGetOptionSync(kServerOptionKeys[2]) != config.apiServer;
  // Nothing has been stored or written to the fields up to here, so a refusal leaves all as it
  // was.
  if (!co_await confirmImport(scope, dialogManager, serverConfigChanges(*scope, config), plainHttpApi, signsOut))
    co_return false;
  const bool stored = co_await setServerConfig(*scope, fieldSetters(controllers), std::move(errMsgs), config);
  if (stored)
    toast(*scope, "Import server configuration successfully");
  else
    toast(*scope, "Invalid server configuration", true);
  co_return stored;
}

std::string exportServerConfig(WindowScope& scope, const ServerConfigControllers& controllers) {
  std::array<std::string, 4> texts;
  // A missing field is exported as an empty text.
  for (size_t i = 0; i < 4; ++i)
    if (controllers[i]) texts[i] = controllers[i]->text().toStdString();
  const std::string encoded = ServerConfig(texts[0], texts[1], texts[2], texts[3]).encode();
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(encoded));
  toast(scope, "Export server configuration successfully");
  return encoded;
}

// Returns the import button first, then the export button, both without a parent, so the caller
// must place them. The scope is kept as a plain pointer and must outlive them.
std::vector<QWidget*> serverConfigImportExportWidgets(WindowScope& scope, OverlayDialogManager& dialogManager,
                                                      ServerConfigControllers controllers,
                                                      std::shared_ptr<ServerConfigErrors> errMsgs) {
  WindowScope* s = &scope;
  // A guarded pointer, which turns null when the dialog manager is destroyed; a later click on
  // import then does nothing.
  QPointer<OverlayDialogManager> dm(&dialogManager);
  auto* import = new QToolButton;
  import->setObjectName("importServerConfig");
  import->setIcon(clipboardIcon(true));
  import->setToolTip(qtranslate(scope, "Import server config"));
  import->setAutoRaise(true);
  QObject::connect(import, &QToolButton::clicked, import, [s, dm, controllers, errMsgs] {
    if (!dm) return;
    std::optional<std::string> text;
    if (auto* clipboard = QGuiApplication::clipboard()) {
      const QString t = clipboard->text();
      // A null string means the clipboard offered no text and leaves `text` unset; the import
      // reports that as an empty clipboard.
      if (!t.isNull()) text = t.toStdString();
    }
    // The click handler returns while the import is still waiting for the user, so the scope runs
    // the coroutine.
    s->spawn(importServerConfigConfirmed(*s, *dm, controllers, errMsgs, std::move(text)), "import server config");
  });
  auto* exportButton = new QToolButton;
  exportButton->setObjectName("exportServerConfig");
  exportButton->setIcon(clipboardIcon(false));
  exportButton->setToolTip(qtranslate(scope, "Export Server Config"));
  exportButton->setAutoRaise(true);
  QObject::connect(exportButton, &QToolButton::clicked, exportButton,
                   [s, controllers] { exportServerConfig(*s, controllers); });
  return {import, exportButton};
}

}  // namespace zr
