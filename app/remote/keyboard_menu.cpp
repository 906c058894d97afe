/*
 * Builds the toolbar's keyboard submenu and carries out what is chosen in it. The button asks for
 * its entries through a callback, so they are computed from the session's current state, and a
 * change of the ffi model refreshes both its visibility and its content. Choices that must wait
 * for the core run as coroutines spawned on the session scope, which store the option first and
 * then bring the models in line. In view-only mode several entries get an empty callback instead
 * of an action.
 */
#include "remote/keyboard_menu.h"
#include "bridge/outside_json.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/state/state_global.h"
#include "foundation/util/helpers.h"
#include "input/input_model.h"
#include "input/kb_layout_chooser.h"
#include "remote/remote_log.h"
#include "remote/remote_toolbar.h"
#include "remote/session_dialogs.h"
#include "remote/toolbar_display_entries.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

#include <nlohmann/json.hpp>

#include <QLabel>

namespace zr {

namespace {

using toolbar::MenuItem;
using Items = std::vector<MenuItem>;

// Turns the raw pointer into shared ownership by looking the peer up in the locator. The identity
// check matters: if another session object is registered under the same peer, the result is null
// rather than that other session.
std::shared_ptr<FFI> sessionOf(FFI* f, const std::string& peer) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  return shared && shared.get() == f ? shared : nullptr;
}

// A label set in by 26 px, as the entries that belong to the one above them.
toolbar::LabelView indented(QString text) {
  // Returns a factory, so each call makes a new label. Plain text keeps markup characters in a
  // translation from being rendered.
  return [text] {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setContentsMargins(26, 0, 0, 0);
    return static_cast<QWidget*>(l);
  };
}

std::string inputSourceOf(FFI& ffi) {
  auto state = ffi.scope().locator().tryFind<StateGlobal>();
  return state ? state->getInputSource() : std::string();
}

// An equal version passes too, as does a later one: a peer at 1.2.7 satisfies "1.2.0".
bool atLeast(FFI& ffi, const std::string& version) { return versionCmp(ffi.bind(), ffi.pi().version, version) >= 0; }

// ---- Keyboard mode

QCoro::Task<> setKeyboardMode(FFI* f, std::string mode) {
  // The mode is stored before the input model is told to update, so the order of the two awaits
  // must stay.
  auto stored = f->bind().sessionSetKeyboardMode(f->sessionId, mode);
  co_await stored;
  co_await f->inputModel->updateKeyboardMode();
}

QCoro::Task<Items> keyboardModeItems(FFI* f) {
  Items items;
  auto read = f->bind().sessionGetKeyboardMode(f->sessionId);
  // Without a stored mode "legacy" is the one marked, provided it is among the offered modes.
  const std::string current = (co_await read).value_or("legacy");
  const bool viewOnly = f->ffiModel->viewOnly();
  for (const std::string& mode : offeredKeyboardModes(*f, inputSourceOf(*f))) {
    QString label;
    for (const auto& m : kInputModes)
      if (mode == m.key) label = qtranslate(f->scope(), m.menu);
    if (mode == "translate") label += " beta";
    std::function<void()> choose;
    if (!viewOnly) choose = [f, mode] { f->sessionScope().spawn(setKeyboardMode(f, mode), "keyboard mode"); };
    items.push_back(toolbar::rdoMenuButton(f, mode == current, choose, toolbar::textLabel(label)));
  }
  co_return items;
}

// ---- Input source

QCoro::Task<> setInputSource(FFI* f, std::string key) {
  // The source goes first because the offered modes depend on it; only then are the two models
  // brought in line.
  if (auto state = f->scope().locator().tryFind<StateGlobal>()) co_await state->setInputSource(f->sessionId, key);
  co_await f->ffiModel->checkDesktopKeyboardMode();
  co_await f->inputModel->updateKeyboardMode();
}

// Yields a leading divider and one radio entry per source, or nothing at all when there is no real
// choice: empty text, unreadable JSON or fewer than two sources. The text is read as a list of
// [key, label] pairs.
Items inputSourceItems(FFI* f) {
  Items items;
  const std::string text = f->bind().mainSupportedInputSource();
  if (text.empty()) return items;
  std::vector<std::pair<std::string, std::string>> sources;
  try {
    for (const auto& pair : parseOutsideJson(text))
      sources.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  } catch (const std::exception& e) {
    // A malformed pair lands here as well as broken JSON, and the pairs already read are dropped
    // with it.
    qCDebug(lcRemote).noquote() << "Failed to decode " + QString::fromStdString(text) + ", " + e.what();
    return items;
  }
  if (sources.size() < 2) return items;
  const std::string current = inputSourceOf(*f);
  const bool viewOnly = f->ffiModel->viewOnly();
  items.push_back(toolbar::dividerItem());
  for (const auto& [key, label] : sources) {
    std::function<void()> choose;
    if (!viewOnly) choose = [f, key = key] { f->sessionScope().spawn(setInputSource(f, key), "input source"); };
    items.push_back(toolbar::rdoMenuButton(f, key == current, choose,
                                           toolbar::textLabel(qtranslate(f->scope(), label))));
  }
  return items;
}

// ---- View-only and show-my-cursor

QCoro::Task<std::optional<bool>> flip(FFI* f, const char* option) {
  // The core only offers a toggle, so the new state is read back afterwards; the result is empty
  // when the read gives none, and callers then fall back on the value they expected.
  auto toggled = f->bind().sessionToggleOption(f->sessionId, option);
  co_await toggled;
  auto read = f->bind().sessionGetToggleOption(f->sessionId, option);
  const std::optional<bool> now = co_await read;
  co_return now;
}

QCoro::Task<> toggleViewOnly(FFI* f, std::string id, bool value) {
  const std::optional<bool> viewOnly = co_await flip(f, "view-only");
  f->ffiModel->setViewOnly(id, viewOnly.value_or(value));
  // The cursor option is read again after view-only has flipped, so that the model shows what the
  // core now holds.
  auto read = f->bind().sessionGetToggleOption(f->sessionId, "show-my-cursor");
  const std::optional<bool> cursor = co_await read;
  f->ffiModel->setShowMyCursor(cursor.value_or(value));
}

QCoro::Task<> toggleShowMyCursor(FFI* f, std::string id, bool value) {
  const std::optional<bool> cursor = co_await flip(f, "show-my-cursor");
  const bool on = cursor.value_or(value);
  f->ffiModel->setShowMyCursor(on);
  // Showing one's own cursor to the peer means watching, not controlling.
  if (on && !f->ffiModel->viewOnly()) {
    // This toggles rather than sets, so it may run only while view-only is off; otherwise it would
    // switch it off again.
    const std::optional<bool> viewOnly = co_await flip(f, "view-only");
    f->ffiModel->setViewOnly(id, viewOnly.value_or(true));
  }
}

}  // namespace

// Filters kInputModes, keeping its order, by input source, by what the session supports and by the
// peer's display server. If the second source supports neither "map" nor "legacy", `only` stays
// empty and that filter drops nothing.
std::vector<std::string> offeredKeyboardModes(FFI& ffi, const std::string& inputSource) {
  std::vector<std::string> out;
  Corvidex& bind = ffi.bind();
  std::optional<std::string> only;
  // The toolkit itself captures the keys from this source: one mode only.
  if (inputSource == "Input source 2") {
    if (bind.sessionIsKeyboardModeSupported(ffi.sessionId, "map"))
      only = "map";
    else if (bind.sessionIsKeyboardModeSupported(ffi.sessionId, "legacy"))
      only = "legacy";
  }
  const auto& additions = ffi.pi().platformAdditions;
  auto w = additions.find("is_wayland");
  // The type is checked before get<bool>, which throws on a JSON value that is not a boolean.
  const bool wayland = w != additions.end() && w->second.is_boolean() && w->second.get<bool>();
  for (const auto& m : kInputModes) {
    const std::string key = m.key;
    if (only && *only != key) continue;
    if (!bind.sessionIsKeyboardModeSupported(ffi.sessionId, key)) continue;
    if (wayland && key != "map") continue;
    out.push_back(key);
  }
  return out;
}

KeyboardMenu::KeyboardMenu(std::string id, FFI& ffi) : id_(std::move(id)), ffi_(ffi) {}

toolbar::IconSubmenuButton* KeyboardMenu::build(QWidget* parent) {
  // The button's callback shares ownership of a copy, so this menu object may go before the button
  // does. The copy still refers to the same session, which must outlive the callback's use.
  auto self = std::make_shared<KeyboardMenu>(*this);
  auto* button = new toolbar::IconSubmenuButton(
      ffi_.scope(), "Keyboard Settings", QIcon(":/assets/keyboard_mouse.svg"), [self] { return self->children(); },
      &ffi_, std::nullopt, parent);
  button->setObjectName("keyboardSettingsButton");
  FFI* f = &ffi_;
  auto follow = [button, f] {
    button->setVisible(f->ffiModel->keyboard());
    button->rebuild();
  };
  button->setVisible(f->ffiModel->keyboard());
  // With the button as context object, Qt drops the connection when the button is destroyed, so
  // `follow` never touches a dead button.
  QObject::connect(f->ffiModel.get(), &FfiModel::changed, button, follow);
  return button;
}

std::vector<toolbar::MenuItem> KeyboardMenu::children() {
  FFI* f = &ffi_;
  WindowScope& scope = ffi_.scope();
  const std::string id = id_;
  const PeerInfo& pi = ffi_.pi();
  const bool viewOnly = ffi_.ffiModel->viewOnly();
  Items items;
  // The modes come from a coroutine, so this section is handed over as a function and filled in
  // later while the rest is built at once.
  items.push_back(toolbar::laterSection([f] { return keyboardModeItems(f); }));

  const std::string local = getLocalPlatformForKBLayoutType(pi.platform);
  if (!local.empty()) {
    items.push_back(toolbar::dividerItem());
    const QString label =
        qtranslate(scope, "Local keyboard type") + ": " + QString::fromStdString(KBLayoutType::of(scope)());
    std::function<void()> open;
    if (!viewOnly) open = [f, local] { showKBLayoutTypeChooser(f->scope(), local, f->dialogManager()); };
    items.push_back(toolbar::menuButton(f, toolbar::textLabel(label), open, toolbar::textLabel("\u2699")));
  }

  for (auto& item : inputSourceItems(f)) items.push_back(std::move(item));
  items.push_back(toolbar::dividerItem());

  // Stays empty, leaving the entry without an action, unless the peer is at least 1.2.0 and
  // keyboard permission is on.
  std::function<void(bool)> viewChange;
  if (atLeast(ffi_, "1.2.0") && ffi_.ffiModel->keyboard())
    viewChange = [f, id](bool v) { f->sessionScope().spawn(toggleViewOnly(f, id, v), "view only"); };
  items.push_back(toolbar::ckbMenuButton(f, viewOnly, viewChange, toolbar::textLabel(qtranslate(scope, "View Mode"))));

  if (pi.platform == "Windows" || pi.platform == "Mac OS" || pi.platform == "Linux")
    items.push_back(toolbar::ckbMenuButton(
        f, ffi_.ffiModel->showMyCursor(),
        [f, id](bool v) { f->sessionScope().spawn(toggleShowMyCursor(f, id, v), "show my cursor"); },
        indented(qtranslate(scope, "Show my cursor"))));
  items.push_back(toolbar::dividerItem());

  if (auto shared = sessionOf(f, id)) {
    auto toggles = toggleMenuItems(toolbarKeyboardToggles(shared), f);
    for (auto& item : toggles) items.push_back(std::move(item));
    // The loop moved the elements' contents out, but the vector keeps its size, so empty() still
    // tells whether any toggles were added.
    if (!toggles.empty()) items.push_back(toolbar::dividerItem());
  }

  if (ffi_.ffiModel->keyboard()) {
    std::function<void()> speed;
    if (!viewOnly)
      speed = [f, id] {
        // Looked up on the click instead of captured, so the entry itself does not keep the
        // session alive; no dialog opens if the lookup fails.
        if (auto shared = sessionOf(f, id)) trackpadSpeedDialog(f->sessionId, shared);
      };
    items.push_back(toolbar::menuButton(f, indented(qtranslate(scope, "Trackpad speed")), speed));
  }

  if (pi.platform == "Android" && atLeast(ffi_, "1.2.7")) {
    items.push_back(toolbar::dividerItem());
    InputModel* input = ffi_.inputModel.get();
    // Pairs each label with a member function. The array is local, so the lambdas below copy the
    // member pointer and the input model's address instead of referring to it.
    const std::pair<const char*, void (InputModel::*)()> buttons[] = {
        {"Back", &InputModel::onMobileBack},           {"Home", &InputModel::onMobileHome},
        {"Apps", &InputModel::onMobileApps},           {"Volume up", &InputModel::onMobileVolumeUp},
        {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower}};
    for (const auto& [label, act] : buttons)
      items.push_back(
          toolbar::menuButton(f, toolbar::textLabel(qtranslate(scope, label)), [input, act = act] { (input->*act)(); }));
  }
  return items;
}

}  // namespace zr
