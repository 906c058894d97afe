#include "home/settings/display_settings.h"

#include "bridge/corvidex.h"
#include "bridge/outside_json.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/settings/custom_image_quality_widget.h"
#include "dialogs/settings/setting_controls.h"
#include "dialogs/settings/trackpad_speed_widget.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "home/settings/settings_log.h"

#include <nlohmann/json.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* kTerminalClipboardKey = "allow-terminal-clipboard-write";

std::optional<double> realOf(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> integerOf(const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return v;
}

// On the tab's scope, like the next: one store, then the tab rebuilt.
QCoro::Task<> storeDefault(WindowScope* scope, Scope* flows, std::string key, std::string value, DisplaySettings* tab) {
  co_await guardedBy(*flows, bindOf(*scope).mainSetUserDefaultOption(std::move(key), std::move(value)));
  tab->rebuild();
}

QCoro::Task<> storePrivacyImpl(WindowScope* scope, Scope* flows, std::string value, DisplaySettings* tab) {
  co_await guardedBy(*flows, bindOf(*scope).mainSetOption("privacy-mode-impl-key", std::move(value)));
  tab->rebuild();
}

// Written without waiting: the debouncers and the edge band do not rebuild the tab.
QCoro::Task<> storeDefaultQuietly(WindowScope* scope, std::string key, std::string value) {
  co_await bindOf(*scope).mainSetUserDefaultOption(std::move(key), std::move(value));
}

QCoro::Task<> setOtherDefaultSettingOption(WindowScope* scope, std::string key, std::string value) {
  if (key == kTerminalClipboardKey) {
    const std::string stored = value == "Y" ? "Y" : "N";
    co_await bindOf(*scope).mainSetLocalOption(key, stored);
  }
  else
    co_await bindOf(*scope).mainSetUserDefaultOption(key, value);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& otherDefaultSettings() {
  static const std::vector<std::pair<std::string, std::string>> kRows{
      {"View Mode", "view_only"},
      {"show_monitors_tip", "show_monitors_toolbar"},
      {"Collapse toolbar", "collapse_toolbar"},
      {"Show remote cursor", "show_remote_cursor"},
      {"Follow remote cursor", "follow_remote_cursor"},
      {"Follow remote window focus", "follow_remote_window"},
      {"Zoom cursor", "zoom-cursor"},
      {"Show quality monitor", "show_quality_monitor"},
      {"Mute", "disable_audio"},
      {"Enable file copy and paste", "enable-file-copy-paste"},
      {"Disable clipboard", "disable_clipboard"},
      {"Lock after session end", "lock_after_session_end"},
      {"Privacy mode", "privacy_mode"},
      {"True color (4:4:4)", "i444"},
      {"Reverse mouse wheel", "reverse_mouse_wheel"},
      {"swap-left-right-mouse", "swap-left-right-mouse"},
      {"Show displays as individual windows", "displays_as_individual_windows"},
      {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
      {"Keep terminal sessions on disconnect", "terminal-persistent"},
      {"Allow terminal apps to copy to clipboard", kTerminalClipboardKey}};
  return kRows;
}

std::string getOtherDefaultSettingOption(WindowScope& scope, const std::string& key) {
  Corvidex& bind = bindOf(scope);
  return key == kTerminalClipboardKey ? bind.mainGetLocalOption(key) : bind.mainGetUserDefaultOption(key);
}

bool isOtherDefaultSettingReadOnly(WindowScope& scope, const std::string& key) {
  if (scope.get<Options>().isOptionFixed(key)) return true;
  return key == kTerminalClipboardKey && bindOf(scope).isDisableSettings();
}

std::string realNumberText(double value) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text = ec == std::errc() ? std::string(buf, ptr) : std::to_string(value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

DisplaySettings::DisplaySettings(WindowScope& scope, QWidget* parent) : SettingsTab(scope, parent) {
  setObjectName("displaySettings");
  rebuild();
}

QWidget* DisplaySettings::otherRow(const std::string& key) const {
  if (!content()) return nullptr;
  for (auto* box : content()->findChildren<OptionCheckBox*>())
    if (box->key() == key && !box->isHidden()) return box;
  return nullptr;
}

std::vector<QWidget*> DisplaySettings::build() {
  return {viewStyle(), scrollStyle(), imageQuality(), codec(), trackpadSpeed(), privacyModeImpl(), other()};
}

QWidget* DisplaySettings::radioCard(const std::string& title, const std::string& key,
                                    const std::vector<std::pair<std::string, std::string>>& choices, QWidget* below) {
  const std::string stored = bindOf(scope_).mainGetUserDefaultOption(key);
  const bool fixed = scope_.get<Options>().isOptionFixed(key);
  WindowScope* s = &scope_;
  Scope* flows = &this->flows();
  std::vector<QWidget*> rows;
  for (const auto& [label, value] : choices) {
    std::function<void(std::string)> choose;
    if (!fixed)
      choose = [s, flows, this, key](std::string v) {
        flows->spawn(storeDefault(s, flows, key, std::move(v), this), "display " + key);
      };
    auto* radio = settingRadio<std::string>(scope_, value, stored, label, std::move(choose));
    radio->setProperty("optionKey", QString::fromStdString(key));
    radio->setProperty("optionValue", QString::fromStdString(value));
    rows.push_back(radio);
  }
  if (below) rows.push_back(below);
  return settingsCard(scope_, title, rows);
}

QWidget* DisplaySettings::viewStyle() {
  return radioCard("Default View Style", "view_style",
                   {{"Scale original", "original"}, {"Scale adaptive", "adaptive"}});
}

QWidget* DisplaySettings::scrollStyle() {
  Corvidex& bind = bindOf(scope_);
  QWidget* band = nullptr;
  if (bind.mainGetUserDefaultOption("scroll_style") == "scrolledge") {
    const double thickness = realOf(bind.mainGetUserDefaultOption("edge-scroll-edge-thickness")).value_or(100);
    band = new QWidget;
    band->setObjectName("edgeScrollBand");
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(15, 0, 15, 0);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName("edgeThicknessSlider");
    slider->setRange(20, 150);
    slider->setSingleStep(1);
    slider->setValue(static_cast<int>(std::lround(std::clamp(thickness, 20.0, 150.0))));
    slider->setEnabled(!scope_.get<Options>().isOptionFixed("edge-scroll-edge-thickness"));
    auto* text = new QLabel(QString::number(slider->value()) + "px");
    text->setObjectName("edgeThicknessText");
    row->addWidget(slider, 1);
    row->addWidget(text);
    WindowScope* s = &scope_;
    // Every move is stored at once; the slider keeps its drag, only its text follows.
    connect(slider, &QSlider::valueChanged, text, [s, text](int v) {
      text->setText(QString::number(v) + "px");
      s->spawn(storeDefaultQuietly(s, "edge-scroll-edge-thickness", std::to_string(v)), "edge thickness");
    });
  }
  return radioCard("Default Scroll Style", "scroll_style",
                   {{"ScrollAuto", "scrollauto"}, {"Scrollbar", "scrollbar"}, {"ScrollEdge", "scrolledge"}}, band);
}

QWidget* DisplaySettings::customImageQualitySetting() {
  Corvidex& bind = bindOf(scope_);
  Options& options = scope_.get<Options>();
  CustomImageQualityOptions o;
  o.initQuality = realOf(bind.mainGetUserDefaultOption("custom_image_quality")).value_or(kDefaultCustomQuality);
  o.initFps = realOf(bind.mainGetUserDefaultOption("custom-fps")).value_or(kDefaultCustomFps);
  WindowScope* s = &scope_;
  if (!options.isOptionFixed("custom_image_quality"))
    o.setQuality = [s](double v) {
      s->spawn(storeDefaultQuietly(s, "custom_image_quality", realNumberText(v)), "custom quality");
    };
  if (!options.isOptionFixed("custom-fps"))
    o.setFps = [s](double v) { s->spawn(storeDefaultQuietly(s, "custom-fps", realNumberText(v)), "custom fps"); };
  o.showFps = true;
  o.showMoreQuality = true;
  return customImageQualityWidget(scope_, std::move(o));
}

QWidget* DisplaySettings::imageQuality() {
  QWidget* custom = nullptr;
  if (bindOf(scope_).mainGetUserDefaultOption("image_quality") == "custom") custom = customImageQualitySetting();
  return radioCard("Default Image Quality", "image_quality",
                   {{"Good image quality", "best"},
                    {"Balanced", "balanced"},
                    {"Optimize reaction time", "low"},
                    {"Custom", "custom"}},
                   custom);
}

QWidget* DisplaySettings::codec() {
  std::vector<std::pair<std::string, std::string>> choices{
      {"Auto", "auto"}, {"VP8", "vp8"}, {"VP9", "vp9"}, {"AV1", "av1"}};
  try {
    const OJson hw = parseOutsideJson(bindOf(scope_).mainSupportedHwdecodings());
    if (!hw.is_object()) throw std::invalid_argument("not an object");
    // A missing member is false; one of another kind stops the list there.
    for (const char* name : {"h264", "h265"}) {
      if (!hw.contains(name)) continue;
      if (!hw[name].is_boolean()) throw std::invalid_argument(std::string(name) + " is not a boolean");
      if (hw[name].get<bool>()) choices.push_back({name == std::string("h264") ? "H264" : "H265", name});
    }
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "failed to parse supported hwdecodings, err=" << e.what();
  }
  return radioCard("Default Codec", "codec-preference", choices);
}

QWidget* DisplaySettings::trackpadSpeed() {
  auto holder = std::make_shared<SimpleWrapper<int>>();
  holder->value = integerOf(bindOf(scope_).mainGetUserDefaultOption("trackpad-speed")).value_or(kDefaultTrackpadSpeed);
  WindowScope* s = &scope_;
  TrackpadSpeedWidgetOptions o;
  o.value = holder;
  o.onDebouncer = [s](int v) { s->spawn(storeDefaultQuietly(s, "trackpad-speed", std::to_string(v)), "trackpad"); };
  auto* widget = new TrackpadSpeedWidget(scope_, std::move(o));
  return settingsCard(scope_, "Default trackpad speed", {widget});
}

QWidget* DisplaySettings::privacyModeImpl() {
  Corvidex& bind = bindOf(scope_);
  std::vector<std::pair<std::string, std::string>> impls;
  try {
    const OJson list = parseOutsideJson(bind.mainSupportedPrivacyModeImpls());
    if (!list.is_array()) throw std::invalid_argument("not a list");
    for (const auto& pair : list) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        throw std::invalid_argument("not a pair of texts");
      impls.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "failed to parse supported privacy mode impls, err=" << e.what();
    return nullptr;
  }
  if (impls.size() < 2) return nullptr;
  std::string selected = bind.mainGetOptionSync("privacy-mode-impl-key");
  if (selected.empty()) selected = bind.mainDefaultPrivacyModeImpl();
  WindowScope* s = &scope_;
  Scope* flows = &this->flows();
  std::vector<QWidget*> rows;
  for (const auto& [key, label] : impls) {
    auto* radio = settingRadio<std::string>(scope_, key, selected, label, [s, flows, this](std::string v) {
      flows->spawn(storePrivacyImpl(s, flows, std::move(v), this), "privacy mode impl");
    });
    radio->setProperty("optionKey", "privacy-mode-impl-key");
    radio->setProperty("optionValue", QString::fromStdString(key));
    rows.push_back(radio);
  }
  return settingsCard(scope_, "Privacy mode", rows);
}

QWidget* DisplaySettings::other() {
  WindowScope* s = &scope_;
  const std::string off = scope_.get<ClientInfo>().defaultOptionNo();
  std::vector<QWidget*> rows;
  for (const auto& [label, key] : otherDefaultSettings()) {
    OptionCheckBoxOptions o;
    o.enabled = !isOtherDefaultSettingReadOnly(scope_, key);
    o.optGetter = [s, k = key] { return getOtherDefaultSettingOption(*s, k) == "Y"; };
    o.optSetter = [s, off](std::string k, bool on) {
      // Off is "N" for file copy and paste, else the client's own "no".
      std::string value = on ? "Y" : (k == "enable-file-copy-paste" ? "N" : off);
      return setOtherDefaultSettingOption(s, std::move(k), std::move(value));
    };
    // The box writes on the cards' scope: its read back comes only while the tab lives.
    o.update = [this](bool) { rebuild(); };
    rows.push_back(new OptionCheckBox(scope_, cards(), label, key, std::move(o)));
  }
  return settingsCard(scope_, "Other Default Options", rows);
}

}  // namespace zr
