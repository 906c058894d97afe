#include "home/settings/general_settings.h"

#include "bridge/corvidex.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/combo_box.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/toast.h"
#include "dialogs/manager/url_launcher.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "foundation/ui/audio_input_view.h"
#include "foundation/theme/theme_controller.h"
#include "home/settings/settings_log.h"
#include "home/settings/wayland_card.h"
#include "input/shortcuts/keyboard_shortcuts_card.h"
#include "peers/user_model.h"
#include "session/ffi.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

constexpr const char* kStopServiceTag = "stop-service";
constexpr const char* kMainToolbarKey = "allow-monitor-switch-main-toolbar";
constexpr const char* kMinToolbarKey = "allow-monitor-switch-min-toolbar";

Options& optionsOf(WindowScope& scope) { return scope.get<Options>(); }

QLabel* plainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QWidget* indented(QWidget* child, int left) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(left, 0, 0, 0);
  l->addWidget(child, 1);
  return row;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once, gone on the loop's next turn.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

void reloadAllWindows(WindowScope& scope) { scope.spawn(scope.get<ThemeController>().reloadAllWindows(), "reloadAllWindows"); }

// The card of the local service: rebuilt on every change of the service-stopped flag
// and of the button's own flag.
class ServiceCard : public QWidget {
public:
  ServiceCard(WindowScope& scope, std::shared_ptr<Observable<bool>> stopped, std::shared_ptr<Observable<bool>> enabled)
      : scope_(scope), stopped_(std::move(stopped)), enabled_(std::move(enabled)) {
    setObjectName("serviceCard");
    hideWhileRunning_ = bindOf(scope).mainGetBuildinOption("hide-stop-service") == "Y";
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(stopped_->listen([this](const bool&) { rebuild(); }));
    subs_.push_back(enabled_->listen([this](const bool&) { rebuild(); }));
    rebuild();
  }

private:
  void rebuild() {
    clearLayout(layout_);
    const bool stopped = stopped_->value();
    if (hideWhileRunning_ && !stopped) {
      setVisible(false);
      return;
    }
    setVisible(true);
    WindowScope* s = &scope_;
    auto stoppedFlag = stopped_;
    auto enabledFlag = enabled_;
    SettingButtonOptions o;
    o.enabled = enabled_->value();
    layout_->addWidget(settingsCard(scope_, "Service",
                                    {settingButton(scope_, stopped ? "Start" : "Stop",
                                                   [s, stoppedFlag, enabledFlag] {
                                                     s->spawn(pressService(s, stoppedFlag, enabledFlag),
                                                              "service button");
                                                   },
                                                   o)}));
  }
  static QCoro::Task<> pressService(WindowScope* scope, std::shared_ptr<Observable<bool>> stopped,
                                    std::shared_ptr<Observable<bool>> enabled) {
    enabled->set(false);
    // Starts a stopped service and stops a running one; the label follows the home
    // page's next refresh of the flag.
    optionsOf(*scope).start_service(stopped->value());
    co_await sleepFor(*scope, std::chrono::seconds(1));
    enabled->set(true);
  }

  WindowScope& scope_;
  std::shared_ptr<Observable<bool>> stopped_;
  std::shared_ptr<Observable<bool>> enabled_;
  bool hideWhileRunning_ = false;
  QVBoxLayout* layout_;
  std::vector<Subscription> subs_;
};

// A path shown in a settings row: underlined and opening the folder when it exists.
class PathLabel : public QLabel {
public:
  PathLabel(WindowScope& scope, const std::string& path) : QLabel(qs(path)), scope_(scope), path_(path) {
    setObjectName("recordingPath");
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    exists_ = !path.empty() && QDir(qs(path)).exists();
    if (exists_) {
      QFont f = font();
      f.setUnderline(true);
      setFont(f);
      setCursor(Qt::PointingHandCursor);
    }
  }
  bool exists() const { return exists_; }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (exists_ && e->button() == Qt::LeftButton)
      launchUrl(scope_, QUrl::fromLocalFile(qs(path_)).toString().toStdString());
  }

private:
  WindowScope& scope_;
  std::string path_;
  bool exists_ = false;
};

// The switch runs on as a flow of the window (it reaches the core and the other windows even when
// the tab went meanwhile); the tab's flow that awaits it ends with the tab.
QCoro::Task<> changeTheme(WindowScope* scope, Scope* flows, GeneralSettings* self, std::string value) {
  const ThemeMode mode = value == "light" ? ThemeMode::light : value == "dark" ? ThemeMode::dark : ThemeMode::system;
  co_await guardedBy(*flows, scope->get<ThemeController>().changeDarkMode(mode));
  self->rebuild();
}

QCoro::Task<> chooseLanguage(WindowScope* scope, std::string key) {
  co_await bindOf(*scope).mainSetLocalOption("lang", key);
  reloadAllWindows(*scope);
  spawnCall(*scope, bindOf(*scope).mainChangeLanguage(key), "mainChangeLanguage");
}

// Asks for a folder in the window and stores the path of the folder that recordings go to;
// answers whether it stored one.
QCoro::Task<bool> askRecordingFolder(WindowScope* scope, std::string current) {
  auto& dialogs = scope->get<FFI>().dialogManager();
  OverlayDialogManager::Builder<std::string> builder = [scope, current](DialogContext<std::string>& ctx) -> QWidget* {
    auto* field = new QLineEdit(qs(current));
    field->setObjectName("recordingFolderField");
    auto close = ctx.close;
    auto submit = [field, close] {
      const std::string path = field->text().trimmed().toStdString();
      close(path.empty() ? std::nullopt : std::optional<std::string>(path));
    };
    CustomAlertDialogOptions o;
    o.title = plainLabel(qtranslate(*scope, "Change"));
    o.content = field;
    o.actions = {dialogButton(*scope, "Cancel", [close] { close(std::nullopt); }, true),
                 dialogButton(*scope, "OK", submit)};
    o.onSubmit = submit;
    o.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(*scope, std::move(o));
  };
  auto shown = dialogs.show<std::string>(std::move(builder));
  auto chosen = co_await std::move(shown);
  if (!chosen) co_return false;
  co_await bindOf(*scope).mainSetLocalOption("video-save-directory", *chosen);
  co_return true;
}

// The question runs on as a flow of the window (the chosen folder is stored even when the tab
// went meanwhile); the tab's flow that awaits it ends with the tab.
QCoro::Task<> changeRecordingFolder(WindowScope* scope, Scope* flows, GeneralSettings* self, std::string current) {
  const bool stored = co_await guardedBy(*flows, askRecordingFolder(scope, std::move(current)));
  if (stored) self->rebuild();
}

QCoro::Task<> signInFirst(WindowScope* scope, std::string key, bool value) {
  if (value) {
    auto global = scope->locator().tryFind<FFI>();
    const bool signedIn = global && global->userModel && global->userModel->isLogin();
    if (!signedIn) {
      bool ok = false;
      if (auto login = scope->locator().tryFind<SettingsLoginDialog>(); login && login->show) {
        ok = co_await login->show(*scope);
      } else {
        showToast(*scope, "Sign-in is not available in this version yet.");
      }
      if (!ok) co_return;
    }
  }
  co_await optionsOf(*scope).mainSetLocalBoolOption(key, value);
}

QCoro::Task<> setTextureRender(WindowScope* scope, bool value) {
  const std::string stored = value ? "Y" : "N";
  co_await bindOf(*scope).mainSetLocalOption("use-texture-render", stored);
}

// Fills the language card once the core has listed its languages.
QCoro::Task<> fillLanguages(WindowScope* scope, Scope* cards, QWidget* holder) {
  std::string text;
  try {
    text = co_await guardedBy(*cards, bindOf(*scope).mainGetLangs());
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "languages:" << e.what();
    co_return;
  }
  std::vector<std::string> keys{scope->get<ClientInfo>().defaultOptionLang()};
  std::vector<std::string> names{translate(*scope, "Default")};
  try {
    const auto list = parseOutsideJson(text);
    for (const auto& pair : list) {
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
      const std::string code = pair[0].get<std::string>();
      auto it = std::find(keys.begin() + 1, keys.end(), code);
      if (it != keys.end()) {
        names[static_cast<size_t>(it - keys.begin())] = pair[1].get<std::string>();
      } else {
        keys.push_back(code);
        names.push_back(pair[1].get<std::string>());
      }
    }
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "languages:" << e.what();
    co_return;
  }
  std::string selected = bindOf(*scope).mainGetLocalOption("lang");
  if (std::find(keys.begin(), keys.end(), selected) == keys.end()) selected = keys.front();
  const bool fixed = optionsOf(*scope).isOptionFixed("lang");
  auto* combo = new ComboBox(
      keys, names, selected, [scope](const std::string& key) { scope->spawn(chooseLanguage(scope, key), "language"); },
      !fixed);
  combo->setObjectName("languageCombo");
  holder->layout()->addWidget(indented(combo, 15));
}

// The wallpaper row appears only when the core can take the wallpaper away.
QCoro::Task<> fillWallpaper(WindowScope* scope, Scope* cards, GeneralSettings* self, QWidget* holder) {
  bool supported = false;
  try {
    supported = co_await guardedBy(*cards, bindOf(*scope).mainSupportRemoveWallpaper());
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "wallpaper support:" << e.what();
    co_return;
  }
  if (!supported) co_return;
  OptionCheckBoxOptions o;
  // The box writes on the cards' scope: its read back comes only while the tab lives.
  o.update = [self](bool) { self->rebuild(); };
  holder->layout()->addWidget(
      new OptionCheckBox(*scope, *cards, "Remove wallpaper during incoming sessions", "allow-remove-wallpaper", o));
  if (optionsOf(*scope).mainGetBoolOptionSync("allow-remove-wallpaper")) {
    auto* test = new SettingCountDownButton(*scope, "Test", 5, [scope] {
      spawnCall(*scope, bindOf(*scope).mainTestWallpaper(5), "mainTestWallpaper");
    });
    holder->layout()->addWidget(indented(test, 30));
  }
  holder->show();
}

// On the window's scope: the other windows reload even when the tab went meanwhile. The tab's
// part comes before the reload (`rebuildTab`) and, once switched on, after it (`afterReload`).
QCoro::Task<> afterMonitorSwitch(WindowScope* scope, bool on, std::function<void()> rebuildTab,
                                 std::function<void()> afterReload) {
  if (!on) co_await optionsOf(*scope).mainSetLocalBoolOption(kMinToolbarKey, false);
  rebuildTab();
  reloadAllWindows(*scope);
  if (on) afterReload();
}

}  // namespace

RelayDelayEditor::RelayDelayEditor(WindowScope& scope, bool enabled, QWidget* parent)
    : QWidget(parent), scope_(scope), flows_(std::make_unique<Scope>(scope, "relay fallback delay")), enabled_(enabled) {
  setObjectName("relayDelayEditor");
  const std::string stored = bindOf(scope).mainGetLocalOption("relay-fallback-delay");
  typed_.assign(stored);
  saved_.assign(stored);
  setToolTip(qtranslate(scope, "relay-fallback-delay-tip"));
  auto* controls = new QWidget;
  row_ = new QHBoxLayout(controls);
  row_->setContentsMargins(0, 0, 0, 0);
  field_ = new QLineEdit(qs(stored));
  field_->setObjectName("relayDelayField");
  field_->setPlaceholderText("2.5");
  field_->setFixedWidth(95);
  field_->setEnabled(enabled_);
  row_->addWidget(field_);
  row_->addSpacing(15);
  row_->addStretch(1);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { onEdited(text); });
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(subLabeledWidget(scope, "Relay fallback delay in seconds", controls, enabled_));
  refreshApply();
}

RelayDelayEditor::~RelayDelayEditor() { flows_->close(); }

bool RelayDelayEditor::accepts(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^([0-9]|[1-9][0-9])(\\.[0-9]?)?$"));
  return pattern.match(text).hasMatch();
}

void RelayDelayEditor::onEdited(const QString& text) {
  // An edit that leaves no delay empties the field.
  if (!text.isEmpty() && !accepts(text)) field_->setText(QString());
  typed_.set(field_->text().toStdString());
  refreshApply();
}

void RelayDelayEditor::refreshApply() {
  const QString typed = qs(typed_.value()).trimmed();
  const QString saved = qs(saved_.value()).trimmed();
  if (typed == saved) {
    if (apply_) {
      row_->removeWidget(apply_);
      apply_->hide();
      apply_->deleteLater();
      apply_ = nullptr;
    }
    return;
  }
  if (!apply_) {
    apply_ = new QPushButton(literalLabel(qtranslate(scope_, "Apply")));
    apply_->setObjectName("relayDelayApply");
    connect(apply_, &QPushButton::clicked, this,
            [this] { flows_->spawn(applyRelayDelay(&scope_, this), "relay fallback delay"); });
    row_->insertWidget(2, apply_);
  }
  bool ok = false;
  const double number = typed.toDouble(&ok);
  const bool zero = ok && number == 0;
  apply_->setEnabled(enabled_ && !typed.endsWith('.') && !zero);
}

QCoro::Task<> applyRelayDelay(WindowScope* scope, RelayDelayEditor* self) {
  const std::string text = self->field_->text().trimmed().toStdString();
  co_await guardedBy(*self->flows_, bindOf(*scope).mainSetLocalOption("relay-fallback-delay", text));
  if (self->field_->text().toStdString() != text) self->field_->setText(qs(text));
  self->typed_.set(text);
  self->saved_.set(text);
  self->refreshApply();
}

SettingCountDownButton::SettingCountDownButton(WindowScope& scope, std::string text, int seconds,
                                               std::function<void()> onPressed, QWidget* parent)
    : QPushButton(parent), scope_(scope), text_(std::move(text)), seconds_(seconds), onPressed_(std::move(onPressed)) {
  setObjectName("settingCountDownButton");
  setText(literalLabel(qtranslate(scope_, text_)));
  connect(this, &QPushButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
    setEnabled(false);
    left_ = seconds_;
    setText(QString::number(left_) + " s");
    timer_ = scope_.clock().periodic(std::chrono::seconds(1), [this] { tick(); });
  });
}

void SettingCountDownButton::tick() {
  if (left_ > 0) {
    --left_;
    setText(QString::number(left_) + " s");
    return;
  }
  timer_.cancel();
  setEnabled(true);
  setText(literalLabel(qtranslate(scope_, text_)));
}

GeneralSettings::GeneralSettings(WindowScope& scope, std::function<void()> openShortcutsPage, QWidget* parent)
    : SettingsTab(scope, parent), openShortcutsPage_(std::move(openShortcutsPage)) {
  setObjectName("generalSettings");
  // The home page registers the flag and keeps it current; without it the service reads as running.
  serviceStop_ = scope.locator().tryFind<Observable<bool>>(kStopServiceTag);
  if (!serviceStop_) serviceStop_ = std::make_shared<Observable<bool>>(false);
  scrollArea()->setObjectName("generalScroll");
  rebuild();
}

GeneralSettings::~GeneralSettings() { flows().close(); }

void GeneralSettings::rebuildLater() {
  flows().later([this] { rebuild(); });
}

std::vector<QWidget*> GeneralSettings::build() {
  minToolbar_ = nullptr;
  return {service(), theme(), language(), hwcodec(), audio(), record(), waylandCard(scope_), other(),
          keyboardShortcuts()};
}

QWidget* GeneralSettings::optionRow(const std::string& key) const {
  if (!content()) return nullptr;
  for (auto* box : content()->findChildren<OptionCheckBox*>())
    if (box->key() == key && !box->isHidden()) return box;
  return nullptr;
}

void GeneralSettings::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::LanguageChange && content()) rebuildLater();
}

QWidget* GeneralSettings::service() {
  if (bindOf(scope_).isOutgoingOnly()) return nullptr;
  return new ServiceCard(scope_, serviceStop_, serviceBtnEnabled_);
}

QWidget* GeneralSettings::theme() {
  auto& controller = scope_.get<ThemeController>();
  const std::string current = toShortString(controller.getThemeModePreference());
  const bool fixed = optionsOf(scope_).isOptionFixed("theme");
  WindowScope* s = &scope_;
  Scope* flows = &this->flows();
  std::function<void(std::string)> choose;
  if (!fixed)
    choose = [s, flows, this](std::string v) { flows->spawn(changeTheme(s, flows, this, std::move(v)), "theme"); };
  std::vector<QWidget*> radios;
  const std::pair<const char*, const char*> modes[] = {{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}};
  for (auto [value, label] : modes) {
    auto* radio = settingRadio<std::string>(scope_, value, current, label, choose);
    radio->setProperty("themeValue", value);
    radios.push_back(radio);
  }
  return settingsCard(scope_, "Theme", radios);
}

QWidget* GeneralSettings::language() {
  auto* holder = new QWidget;
  holder->setObjectName("languageHolder");
  auto* l = new QVBoxLayout(holder);
  l->setContentsMargins(0, 0, 0, 0);
  cards().spawn(fillLanguages(&scope_, &cards(), holder), "languages");
  return settingsCard(scope_, "Language", {holder});
}

QWidget* GeneralSettings::hwcodec() {
  Corvidex& bind = bindOf(scope_);
  if (!bind.mainHasHwcodec() && !bind.mainHasVram()) return nullptr;
  WindowScope* s = &scope_;
  OptionCheckBoxOptions o;
  o.update = [s](bool on) {
    if (on) spawnCall(*s, bindOf(*s).mainCheckHwcodec(), "mainCheckHwcodec");
  };
  // On the window's scope: the codec check runs even when the tab goes meanwhile.
  return settingsCard(scope_, "Hardware Codec", {new OptionCheckBox(scope_, "Enable hardware codec", "enable-hwcodec", o)});
}

// The card appears once the window's chooser has listed the inputs, and only with one at least.
QWidget* GeneralSettings::audio() {
  if (bindOf(scope_).isOutgoingOnly()) return nullptr;
  WindowScope* s = &scope_;
  GeneralSettings* self = this;  // the card is the page's: it goes with it
  AudioInputBuilder card = [s, self](const std::vector<std::string>& devices, const std::string& current,
                                     AudioInputSetter setDevice) -> QWidget* {
    auto* combo = new ComboBox(devices, devices, current, [self, setDevice](const std::string& device) {
      setDevice(device);
      // The next build reads the choice back: the core takes the calls in the order made.
      self->rebuild();
    });
    combo->setObjectName("audioInputCombo");
    combo->setEnabled(!optionsOf(*s).isOptionFixed("audio-input"));
    return settingsCard(*s, "Audio Input Device", {indented(combo, 15)});
  };
  return audioInputView(scope_, std::move(card), false);
}

QWidget* GeneralSettings::record() {
  Corvidex& bind = bindOf(scope_);
  const bool outgoingOnly = bind.isOutgoingOnly();
  const bool incomingOnly = bind.isIncomingOnly();
  const bool showRoot = bind.mainIsInstalled();
  const std::string userDir = bind.mainVideoSaveDirectory(false);
  const std::string rootDir = showRoot ? bind.mainVideoSaveDirectory(true) : std::string();
  std::vector<QWidget*> rows;
  if (!outgoingOnly) {
    OptionCheckBoxOptions o;
    o.isServer = true;
    rows.push_back(new OptionCheckBox(scope_, cards(), "Automatically record incoming sessions", "allow-auto-record-incoming", o));
  }
  if (!incomingOnly) {
    OptionCheckBoxOptions o;
    o.isServer = false;
    rows.push_back(new OptionCheckBox(scope_, cards(), "Automatically record outgoing sessions", "allow-auto-record-outgoing", o));
  }
  const auto dirRow = [&](const char* label, const std::string& path, QWidget* trailing) {
    auto* row = new QWidget;
    row->setObjectName("recordingRow");
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(15, 0, 0, 0);
    l->addWidget(plainLabel(qtranslate(scope_, label) + ":"));
    l->addWidget(new PathLabel(scope_, path), 1);
    if (trailing) l->addWidget(trailing);
    return row;
  };
  if (showRoot && !outgoingOnly) rows.push_back(dirRow(incomingOnly ? "Directory" : "Incoming", rootDir, nullptr));
  if (!(showRoot && incomingOnly)) {
    auto* change = new QPushButton(literalLabel(qtranslate(scope_, "Change")));
    change->setObjectName("recordingChange");
    change->setEnabled(!optionsOf(scope_).isOptionFixed("video-save-directory"));
    connect(change, &QPushButton::clicked, this, [this, userDir] {
      flows().spawn(changeRecordingFolder(&scope_, &flows(), this, userDir), "recording folder");
    });
    rows.push_back(dirRow(showRoot && !outgoingOnly ? "Outgoing" : "Directory", userDir, change));
  }
  return settingsCard(scope_, "Recording", rows);
}

QWidget* GeneralSettings::other() {
  Corvidex& bind = bindOf(scope_);
  Options& options = optionsOf(scope_);
  const bool incomingOnly = bind.isIncomingOnly();
  const bool outgoingOnly = bind.isOutgoingOnly();
  WindowScope* s = &scope_;
  // The monitor switch is the window's flow (see afterMonitorSwitch): it reaches the tab only while
  // the tab is there.
  QPointer<GeneralSettings> self(this);
  std::vector<QWidget*> rows;
  // A box whose `update` tells the other windows writes on the window's scope: they hear it
  // even when the tab goes meanwhile. The others write on the cards' scope.
  const auto check = [&](const char* label, const char* key, bool server, OptionCheckBoxOptions o = {},
                         const char* tip = nullptr, Scope* within = nullptr) {
    o.isServer = server;
    auto* box = new OptionCheckBox(scope_, within ? *within : cards(), label, key, std::move(o));
    if (tip) box->setToolTip(qtranslate(scope_, tip));
    rows.push_back(box);
    return box;
  };
  const auto reloadAll = [s](bool) { reloadAllWindows(*s); };
  // The boxes write on the cards' scope: their read back comes only while the tab lives.
  const auto rebuildTab = [this](bool) { rebuild(); };

  if (!incomingOnly) check("Confirm before closing multiple tabs", "enable-confirm-closing-tabs", false);
  if (!incomingOnly)
    check("allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock", false, {.update = reloadAll},
          nullptr, s);
  if (!outgoingOnly) check("Adaptive bitrate", "enable-abr", true);
  if (!outgoingOnly) {
    auto* wallpaper = new QWidget;
    wallpaper->setObjectName("wallpaperHolder");
    auto* l = new QVBoxLayout(wallpaper);
    l->setContentsMargins(0, 0, 0, 0);
    wallpaper->hide();
    cards().spawn(fillWallpaper(s, &cards(), this, wallpaper), "wallpaper support");
    rows.push_back(wallpaper);
  }
  if (!incomingOnly) check("Open connection in new tab", "enable-open-new-connections-in-tabs", false);
  if (!incomingOnly)
    check("Reuse one connection for port forwarding", "enable-port-forward-mux", false, {}, "port-forward-mux-tip");
  if (!incomingOnly) {
    OptionCheckBoxOptions o;
    o.optGetter = [s] { return bindOf(*s).mainGetUseTextureRender(); };
    o.optSetter = [s](std::string, bool value) { return setTextureRender(s, value); };
    check("Use texture rendering", "use-texture-render", false, std::move(o), "texture_render_tip");
  }
  if (!incomingOnly) check("Use D3D rendering", "allow-d3d-render", false, {}, "d3d_render_tip");
  if (!bind.isCustomClient()) check("Check for software update on startup", "enable-check-update", false);
  if (bind.mainIsInstalled()) check("Auto update", "allow-auto-update", true);
  if (!outgoingOnly) check("Capture screen using DirectX", "enable-directx-capture", true);
  if (!incomingOnly) {
    check("Enable TCP hole punching", "enable-tcp-punch", false);
    check("Enable UDP hole punching", "enable-udp-punch", false);
    check("Enable IPv6 P2P connection", "enable-ipv6-punch", false);
    check("Enable WebRTC P2P connection", "enable-webrtc", false, {.update = rebuildTab});
    if (options.mainGetLocalBoolOptionSync("enable-webrtc"))
      rows.push_back(new RelayDelayEditor(scope_, !options.isOptionFixed("relay-fallback-delay")));
    check("Sync clipboard between sessions", "allow-sync-clipboard-between-sessions", false, {},
          "sync-clipboard-between-sessions-tip");
    check("keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions", false);
  }
  if (!bind.isDisableAccount()) {
    OptionCheckBoxOptions o;
    o.optSetter = [s](std::string key, bool value) { return signInFirst(s, std::move(key), value); };
    check("note-at-conn-end-tip", "allow-ask-for-note", false, std::move(o));
  }
  {
    OptionCheckBoxOptions o;
    o.update = [s, self](bool on) {
      auto rebuildTab = [self] {
        if (self) self->rebuild();
      };
      auto afterReload = [self] {
        if (self) self->flows().later([page = self.data()] { page->scrollToMinToolbar(); });
      };
      s->spawn(afterMonitorSwitch(s, on, std::move(rebuildTab), std::move(afterReload)), "monitor switch");
    };
    check("Show monitor switch button on the main toolbar", kMainToolbarKey, false, std::move(o), nullptr, s);
  }
  if (options.mainGetLocalBoolOptionSync(kMainToolbarKey)) {
    OptionCheckBoxOptions o;
    o.isServer = false;
    o.update = reloadAll;  // on the window's scope, as in `check`
    auto* box = new OptionCheckBox(scope_, "Show on the minimized toolbar", kMinToolbarKey, std::move(o));
    auto* row = indented(box, 30);
    row->setObjectName("minToolbarEntry");
    minToolbar_ = row;
    rows.push_back(row);
  }
  return settingsCard(scope_, "Other", rows);
}

QWidget* GeneralSettings::keyboardShortcuts() {
  if (bindOf(scope_).isIncomingOnly()) return nullptr;
  auto open = openShortcutsPage_;
  auto* card = new KeyboardShortcutsCard(scope_, [open] {
    if (open) open();
  });
  return card;
}

void GeneralSettings::scrollToMinToolbar() {
  if (!minToolbar_) return;
  // Centred in the list.
  QScrollArea* scroll = scrollArea();
  const int y = minToolbar_->mapTo(scroll->widget(), QPoint(0, 0)).y();
  const int target = y + minToolbar_->height() / 2 - scroll->viewport()->height() / 2;
  scroll->verticalScrollBar()->setValue(std::max(0, target));
}

}  // namespace zr
