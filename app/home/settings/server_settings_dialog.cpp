/*
 * Shows a form for the three server addresses and the key, and stores what was typed. The stored
 * options are read first and turned into a config, which fills the fields; pressing OK starts a
 * separate flow that may ask about an unencrypted API address, stores the values and closes the
 * form by its tag. The form and that flow share the progress state and the error texts through
 * shared pointers, so either may end before the other. The form redraws itself from these two
 * objects when they change.
 */
#include "home/settings/server_settings_dialog.h"

#include "bridge/corvidex.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/settings/server_config_buttons.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/settings/settings_log.h"
#include "home/settings/settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// What the store flow and the dialog's view share; the view hears it while it is shown.
struct ServerDialogState {
  // True from the start of a submit until the store has answered or the user has declined the http
  // question. It drives the progress bar and the OK button, and the click handler checks it too.
  Observable<bool> inProgress{false};
};

// One row: the label in a 120-wide box, the field over the rest, its error line beneath.
QWidget* fieldRow(WindowScope& scope, const std::string& label, bool translated, QLineEdit* field, QLabel* error) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 4, 0, 4);
  // With `translated` false the text is shown as given, as for "Key".
  auto* l = new QLabel(translated ? qtranslate(scope, label) : QString::fromStdString(label));
  l->setTextFormat(Qt::PlainText);
  l->setFixedWidth(120);
  h->addWidget(l, 0, Qt::AlignTop);
  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  // No suggestions or corrections from the input method for addresses and keys.
  field->setMinimumWidth(340);
  field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  right->addWidget(field);
  // A null `error` gives a row without an error line; the key row is built that way.
  if (error) {
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet("color: #D32F2F;");
    error->hide();
    right->addWidget(error);
  }
  h->addLayout(right, 1);
  return row;
}

// On the manager's scope: the servers are stored (as the window's) and the outcome shown even
// when the dialog went meanwhile; the dialog's view follows the state only while it is there.
QCoro::Task<> submitServers(WindowScope* scope, OverlayDialogManager& dm, std::shared_ptr<ServerDialogState> state,
                            std::shared_ptr<ServerConfigErrors> errors, ServerConfig config,
                            std::function<void()> onSaved) {
  // Set before the first `co_await`, so OK is already disabled while the http question is open,
  // not just during the store.
  state->inProgress.set(true);
  if (config.apiServer.starts_with("http://")) {
    const bool agreed = co_await guardedBy(dm.flows(), confirmPlainHttpApiServer(*scope, dm));
    if (!agreed) {
      // Declining stores nothing and leaves the form open with its text; without this reset OK
      // would stay disabled.
      state->inProgress.set(false);
      co_return;
    }
  }
  // `errors` is the object the form listens to, so a text set in it appears under its field.
  const bool stored = co_await guardedBy(dm.flows(), setServerConfig(*scope, std::nullopt, errors, config));
  // Reset ahead of both outcomes: after a failure the form is still there and can be submitted
  // again.
  state->inProgress.set(false);
  if (stored) {
    // The flow holds no `close` of the form, so it finds it by the tag given to `show`.
    dm.dismissByTag(kServerSettingsTag);
    showToast(*scope, translate(*scope, "Successful"));
    if (onSaved) onSaved();
  } else {
    showToast(*scope, translate(*scope, "Failed"), ToastOptions{.error = true});
  }
}

// The form's answer is dropped, since OK's own flow does the work. The future is taken by value so
// that it lives in the coroutine's frame until the dialog ends.
QCoro::Task<> awaitDialog(CoreFuture<std::optional<bool>> shown) { co_await std::move(shown); }

// On the manager's scope.
QCoro::Task<> loadAndShow(WindowScope* scope, OverlayDialogManager& dm, std::function<void()> onSaved) {
  const std::string text = co_await guardedBy(dm.flows(), bindOf(*scope).mainGetOptions());
  // Stays an empty object when the text can't be used, so the form opens even then.
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  try {
    auto parsed = parseOutsideJson(text);
    // Valid JSON of another kind, such as "[]", takes the same path as text that does not parse.
    if (!parsed.is_object()) throw std::invalid_argument("not a JSON object");
    options = std::move(parsed);
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "Invalid server config: " << QString::fromStdString(exceptionText(e));
  }
  ServerConfig config;
  try {
    // If this throws, the assignment does not happen and `config` keeps its default values.
    config = ServerConfig::fromOptions(options);
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "Invalid server config: " << QString::fromStdString(exceptionText(e));
  }
  showServerSettingsWithValue(*scope, config, dm, std::move(onSaved));
}

}  // namespace

QCoro::Task<bool> confirmPlainHttpApiServer(WindowScope& scopeRef, OverlayDialogManager& dialogManager) {
  WindowScope* s = &scopeRef;
  OverlayDialogManager::Builder<bool> builder = [s](DialogContext<bool>& ctx) -> QWidget* {
    // Copied, because the handlers run after the builder has returned and `ctx` is only a
    // reference.
    auto close = ctx.close;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel(qtranslate(
        *s, "The API server uses http://: your sign-in token would travel unencrypted over the network."));
    warning->setObjectName("plainHttpApiWarning");
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    column->addWidget(warning);
    auto* ok = dialogButton(*s, "Send the token unencrypted all the same", [close] { close(true); });
    ok->setObjectName("plainHttpApiAgree");
    auto* cancel = dialogButton(*s, "Cancel", [close] { close(false); }, true);
    cancel->setObjectName("plainHttpApiCancel");
    auto* title = new QLabel(qtranslate(*s, "Warning"));
    CustomAlertDialogOptions o;
    o.title = title;
    o.content = content;
    o.actions = {cancel, ok};
    o.onCancel = [close] { close(false); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("plainHttpApiDialog");
    return frame;
  };
  auto shown = dialogManager.show<bool>(std::move(builder));
  const std::optional<bool> answer = co_await std::move(shown);
  // A dialog that ends without an answer counts as a refusal, so only the agreeing button lets the
  // store go on.
  co_return answer.value_or(false);
}

void showServerSettingsWithValue(WindowScope& scope, ServerConfig config, OverlayDialogManager& dialogManager,
                                 std::function<void()> onSaved) {
  WindowScope* s = &scope;
  // The dialog and its handlers go with the manager.
  OverlayDialogManager* dm = &dialogManager;
  auto errors = std::make_shared<ServerConfigErrors>();
  auto state = std::make_shared<ServerDialogState>();
  OverlayDialogManager::Builder<bool> builder = [s, dm, config, errors, state,
                                                 onSaved](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    std::array<QLineEdit*, 4> fields{};
    // The order ID, relay, API, key is shared by the names, the rows, the `ServerConfig` built on
    // OK and the import/export controllers; change it in all of them together. The pointers are
    // used only while the fields are filled.
    const std::array<const std::string*, 4> initial{&config.idServer, &config.relayServer, &config.apiServer,
                                                    &config.key};
    const std::array<const char*, 4> names{"idServerField", "relayServerField", "apiServerField", "keyField"};
    for (size_t i = 0; i < 4; ++i) {
      fields[i] = new QLineEdit(QString::fromStdString(*initial[i]));
      fields[i]->setObjectName(names[i]);
    }
    std::array<QLabel*, 3> errorLabels{new QLabel, new QLabel, new QLabel};
    errorLabels[0]->setObjectName("idServerError");
    errorLabels[1]->setObjectName("relayServerError");
    errorLabels[2]->setObjectName("apiServerError");

    auto* content = new QWidget;
    // Made before the content's widgets, so that it lets go of what they hear before they go.
    Scope& view = ownedFlows(*s, content, "server settings dialog");
    content->setMinimumWidth(500);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(fieldRow(*s, "ID Server", true, fields[0], errorLabels[0]));
    column->addWidget(fieldRow(*s, "Relay Server", true, fields[1], errorLabels[1]));
    column->addWidget(fieldRow(*s, "API Server", true, fields[2], errorLabels[2]));
    column->addWidget(fieldRow(*s, "Key", false, fields[3], nullptr));
    auto* progress = new QProgressBar;
    progress->setObjectName("serverSettingsProgress");
    // An equal minimum and maximum of 0 makes Qt show a busy bar without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    column->addWidget(progress);

    // Does nothing itself; the handler is connected further down.
    auto* ok = dialogButton(*s, "OK", [] {});
    ok->setObjectName("serverSettingsOk");
    auto* cancel = dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true);
    cancel->setObjectName("serverSettingsCancel");

    std::array<Observable<std::string>*, 3> errs{&errors->idServer, &errors->relayServer, &errors->apiServer};
    // The state and the errors outlive the dialog while the store flow holds them: the view's
    // scope holds what it hears, so only a shown view is redrawn.
    ServerDialogState* st = state.get();
    // Redraws everything from the current values, whichever one changed. An error text that
    // becomes empty hides its label again.
    auto refresh = [errorLabels, errs, progress, ok, st] {
      for (size_t i = 0; i < 3; ++i) {
        errorLabels[i]->setText(QString::fromStdString(errs[i]->value()));
        errorLabels[i]->setVisible(!errs[i]->value().empty());
      }
      progress->setVisible(st->inProgress());
      ok->setEnabled(!st->inProgress());
    };
    for (auto* e : errs) view.own(e->listen([refresh](const std::string&) { refresh(); }));
    view.own(state->inProgress.listen([refresh](bool) { refresh(); }));

    QObject::connect(ok, &QPushButton::clicked, ok, [s, dm, fields, errors, state, onSaved] {
      // Drops a second click while a submit is still running.
      if (state->inProgress()) return;
      // The texts are copied at the click, so the flow does not need the fields, which may be gone
      // before it ends.
      ServerConfig typed(fields[0]->text().toStdString(), fields[1]->text().toStdString(),
                         fields[2]->text().toStdString(), fields[3]->text().toStdString());
      dm->flows().spawn(submitServers(s, *dm, state, errors, std::move(typed), onSaved), "server settings");
    });

    // The title row: the title over the free width, then import and export.
    auto* titleRow = new QWidget;
    auto* th = new QHBoxLayout(titleRow);
    th->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(qtranslate(*s, "ID/Relay Server"));
    title->setTextFormat(Qt::PlainText);
    th->addWidget(title, 1);
    ServerConfigControllers controllers{fields[0], fields[1], fields[2], fields[3]};
    for (QWidget* w : serverConfigImportExportWidgets(*s, *dm, controllers, errors)) th->addWidget(w);

    CustomAlertDialogOptions o;
    o.title = titleRow;
    o.content = content;
    o.actions = {cancel, ok};
    // Neither Enter nor Esc acts on this dialog: only its buttons do.
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName(kServerSettingsTag);
    // Nothing has changed yet, so no listener has run: this first call hides the progress bar.
    refresh();
    fields[0]->setFocus();
    return frame;
  };
  auto shown = dialogManager.show<bool>(std::move(builder), false, false, std::string(kServerSettingsTag));
  // Waiting for the form runs on the window's scope, while the store flow runs on the manager's.
  scope.spawn(awaitDialog(std::move(shown)), "server settings dialog");
}

// The form appears only once the options have been read; `onSaved` may be empty and is called only
// after a successful store.
void showServerSettings(WindowScope& scope, OverlayDialogManager& dialogManager, std::function<void()> onSaved) {
  dialogManager.flows().spawn(loadAndShow(&scope, dialogManager, std::move(onSaved)), "showServerSettings");
}

}  // namespace zr
