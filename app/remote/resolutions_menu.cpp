/*
 * Builds the list of sizes the peer's display can be switched to, and carries a pick to the peer
 * and then back to the local window. items() rebuilds its entries from the session's state on each
 * call. A radio leads to onChanged(), which remembers, parses and checks the choice; the original
 * and fit-local buttons go straight to changeResolution(), where both routes send the request and
 * start refitLater(). readLocalResolution() has to run before items() for the fit-local entry to
 * appear.
 */
#include "remote/resolutions_menu.h"
#include "bridge/outside_json.h"

#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/state/state_global.h"
#include "remote/remote_log.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

#include <nlohmann/json.hpp>

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace zr {

namespace {

// The smallest size a typed resolution may ask of a virtual display.
constexpr int kMinCustomWidth = 320;
constexpr int kMinCustomHeight = 240;

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Takes plain digits; a sign, a space or an empty string gives none. The cap of 9 digits keeps
// std::stoi from throwing, since 999999999 still fits a 32-bit int.
std::optional<int> wholeNumber(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(s);
}

StateGlobal* stateOf(FFI& ffi) { return ffi.scope().locator().tryFind<StateGlobal>().get(); }

// After a change the peer carried out, the window fits the new size (when it can and is not maximised).
QCoro::Task<> refitLater(FFI* ffi, std::shared_ptr<ScreenAdjustor> adjustor, int width, int height) {
  co_await sleepFor(ffi->sessionScope(), std::chrono::milliseconds(kResolutionRefitMs));
  // The rect is read after the wait: if the peer refused or another change came in between, it
  // differs from the size asked for and the window stays as it is.
  const auto& rect = ffi->ffiModel->rect;
  if (!rect || int(rect->width()) != width || int(rect->height()) != height) co_return;
  QWidget* root = ffi->scope().rootWidget();
  if (!root) co_return;
  const QSizeF client = root->size();
  const bool can = co_await adjustor->isWindowCanBeAdjusted(client);
  if (!can) co_return;
  // Tested after the wait above, because doAdjustWindow() would itself end full screen.
  if (auto* state = stateOf(*ffi); state && state->fullscreen()) co_return;
  // The adjustment reads the size later, when the window's root may have gone.
  QPointer<QWidget> view(root);
  std::function<QSizeF()> size = [view] { return view ? QSizeF(view->size()) : QSizeF(); };
  auto adjust = adjustor->doAdjustWindow(std::move(size));
  co_await std::move(adjust);
}

}  // namespace

ResolutionsMenu::ResolutionsMenu(std::string id, FFI& ffi, std::shared_ptr<ScreenAdjustor> adjustor)
    : id_(std::move(id)), ffi_(ffi), adjustor_(std::move(adjustor)) {}

// A virtual display qualifies whatever the peer's list holds, as a size can be typed for it;
// another display needs at least two listed resolutions.
bool ResolutionsMenu::offered() const {
  const PeerInfo& pi = ffi_.pi();
  return ffi_.ffiModel->keyboard() && (ffi_.ffiModel->isVirtualDisplayResolution() || pi.resolutions.size() > 1) &&
         pi.currentDisplay != kAllDisplayValue;
}

std::pair<int, int> ResolutionsMenu::currentSize() const {
  const auto& rect = ffi_.ffiModel->rect;
  if (!rect) return {0, 0};
  const double scale = ffi_.pi().scaleOfDisplay(ffi_.pi().currentDisplay);
  return {int(rect->width() / scale), int(rect->height() / scale)};
}

void ResolutionsMenu::setGroupValue() {
  const int display = ffi_.pi().currentDisplay;
  if (display == kAllDisplayValue) return;
  StateGlobal* state = stateOf(ffi_);
  // Of the remembered choices, "custom" alone is taken over. Otherwise the selection follows the
  // size the display has now, so a change made elsewhere still marks the right radio.
  if (state && state->getLastResolutionGroupValue(id_, display) == std::optional<std::string>("custom")) {
    groupValue_ = "custom";
    return;
  }
  const auto [w, h] = currentSize();
  groupValue_ = sizeText(w, h);
}

void ResolutionsMenu::readLocalResolution() {
  // Cleared first, so that an empty answer, a missing field or a parse error leaves no size and
  // the fit-local entry stays out.
  local_.reset();
  const std::string text = ffi_.bind().mainGetMainDisplay();
  if (text.empty()) return;
  try {
    const auto j = parseOutsideJson(text);
    if (j.is_object() && j.contains("w") && j.contains("h"))
      local_ = Resolution{j["w"].get<int>(), j["h"].get<int>()};
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "Failed to decode " << QString::fromStdString(text) << ", " << e.what();
  }
}

// A virtual display takes this computer's size as it is; another display needs an exact match in
// the peer's list, so a local 2560x1440 finds nothing where the peer lists 1920x1080 and
// 1280x1024.
std::optional<Resolution> ResolutionsMenu::bestFit() const {
  if (!local_) return std::nullopt;
  if (ffi_.ffiModel->isVirtualDisplayResolution()) return local_;
  for (const auto& r : ffi_.pi().resolutions)
    if (r == *local_) return r;
  return std::nullopt;
}

// Keeps the text unchecked, half-typed numbers included; onChanged() validates it once "custom" is
// chosen.
void ResolutionsMenu::setCustom(std::string width, std::string height) {
  customWidth_ = std::move(width);
  customHeight_ = std::move(height);
}

QCoro::Task<> ResolutionsMenu::onChanged(std::optional<std::string> value) {
  const int display = ffi_.pi().currentDisplay;
  if (display == kAllDisplayValue) co_return;
  // Remembered before any check, so "custom" stays the choice even when the typed size turns out
  // empty or too small.
  if (auto* state = stateOf(ffi_)) state->setLastResolutionGroupValue(id_, display, value);
  if (!value) co_return;
  groupValue_ = *value;
  std::optional<int> w, h;
  if (*value == "custom") {
    w = wholeNumber(customWidth_.value_or(""));
    h = wholeNumber(customHeight_.value_or(""));
    // An empty field asks for nothing; a size the display cannot take is said, not sent.
    if (customWidth_.value_or("").empty() || customHeight_.value_or("").empty()) co_return;
    // A missing number here means non-digits or too many digits, since empty fields have already
    // left. 800x10 is refused for its height alone.
    if (!w || !h || *w < kMinCustomWidth || *h < kMinCustomHeight) {
      msgBox(ffi_.sessionId, "custom-nook-nocancel-hasclose", "Custom resolution",
             "The width and height must be at least " + sizeText(kMinCustomWidth, kMinCustomHeight) + ".", "",
             ffi_.dialogManager());
      co_return;
    }
  } else {
    // "1280x1024" splits into 1280 and 1024; text without an x, or with anything but digits around
    // it, ends the flow silently.
    const auto x = value->find('x');
    if (x == std::string::npos) co_return;
    w = wholeNumber(value->substr(0, x));
    h = wholeNumber(value->substr(x + 1));
  }
  if (!w || !h) co_return;
  if (std::pair{*w, *h} == currentSize()) co_return;
  co_await changeResolution(*w, *h);
}

// Sends the size without testing it against the minimum or the peer's list; that is up to the
// caller.
QCoro::Task<> ResolutionsMenu::changeResolution(int width, int height) {
  const int display = ffi_.pi().currentDisplay;
  if (display == kAllDisplayValue) co_return;
  co_await ffi_.bind().sessionChangeResolution(ffi_.sessionId, display, width, height);
  // The re-fit belongs to the session: it ends with the tab.
  ffi_.sessionScope().spawn(refitLater(&ffi_, adjustor_, width, height), "resolution refit");
}

std::vector<toolbar::MenuItem> ResolutionsMenu::items() {
  std::vector<toolbar::MenuItem> items;
  if (!offered()) return items;
  setGroupValue();
  WindowScope& scope = ffi_.scope();
  FFI* f = &ffi_;
  std::weak_ptr<ResolutionsMenu> weak = weak_from_this();
  // The entries hold the menu weakly, so a click after the menu object has gone does nothing.
  auto run = [f, weak](std::optional<std::string> v) {
    if (auto self = weak.lock()) f->sessionScope().spawn(self->onChanged(std::move(v)), "resolution");
  };
  const bool showOriginal = ffi_.ffiModel->isOriginalResolutionSet() && !ffi_.ffiModel->isOriginalResolution();
  const auto fit = bestFit();
  const bool showFitLocal = !(!local_ || !fit || std::pair{fit->width, fit->height} == currentSize());
  const bool virtualDisplay = ffi_.ffiModel->isVirtualDisplayResolution();
  const auto display = ffi_.pi().tryGetDisplayIfNotAllDisplay();
  if (display && showOriginal) {
    const Resolution original{display->originalWidth, display->originalHeight};
    const auto& all = ffi_.pi().resolutions;
    if (std::find(all.begin(), all.end(), original) != all.end())
      items.push_back(toolbar::menuButton(
          f,
          toolbar::textLabel(qtranslate(scope, "resolution_original_tip") + " " +
                             QString::fromStdString(sizeText(original.width, original.height))),
          [f, weak, original] {
            if (auto self = weak.lock())
              f->sessionScope().spawn(self->changeResolution(original.width, original.height), "resolution");
          }));
  }
  if (showFitLocal) {
    items.push_back(toolbar::menuButton(
        f,
        toolbar::textLabel(qtranslate(scope, "resolution_fit_local_tip") + " " +
                           QString::fromStdString(sizeText(local_ ? local_->width : 0, local_ ? local_->height : 0))),
        [f, weak] {
          auto self = weak.lock();
          if (!self) return;
          // Worked out again at the click, as the display or its list may have changed since the
          // entry was built.
          if (auto r = self->bestFit()) f->sessionScope().spawn(self->changeResolution(r->width, r->height), "resolution");
        }));
  }
  if (virtualDisplay) {
    // Seeded from the present size the first time; later builds show what was last typed. Without
    // a rect both fields start empty, which onChanged() takes as no request.
    if (!customWidth_) {
      const auto [w, h] = currentSize();
      customWidth_ = ffi_.ffiModel->rect ? std::to_string(w) : "";
      customHeight_ = ffi_.ffiModel->rect ? std::to_string(h) : "";
    }
    const bool selected = groupValue_ == "custom";
    const QString label = qtranslate(scope, "resolution_custom_tip");
    const QString cw = QString::fromStdString(*customWidth_), ch = QString::fromStdString(*customHeight_);
    items.push_back(toolbar::widgetItem([weak, run, selected, label, cw, ch]() -> QWidget* {
      auto* row = new QWidget;
      row->setObjectName("customResolution");
      auto* l = new QHBoxLayout(row);
      l->setContentsMargins(0, 0, 0, 0);
      auto* radio = new QRadioButton(label, row);
      radio->setObjectName("customResolutionRadio");
      radio->setChecked(selected);
      auto field = [row](const QString& text, const char* name) {
        auto* e = new QLineEdit(text, row);
        e->setObjectName(name);
        e->setFixedWidth(42);
        e->setMaxLength(4);
        e->setValidator(new QIntValidator(0, 9999, e));
        return e;
      };
      auto* w = field(cw, "customResolutionWidth");
      auto* h = field(ch, "customResolutionHeight");
      l->addWidget(radio);
      l->addWidget(w);
      l->addWidget(new QLabel(" x ", row));
      l->addWidget(h);
      auto store = [weak, w, h] {
        if (auto self = weak.lock()) self->setCustom(w->text().toStdString(), h->text().toStdString());
      };
      // Each edit is stored at once, so a click on the radio finds the latest text. With row as
      // the context, the connections end when the row is destroyed.
      QObject::connect(w, &QLineEdit::textChanged, row, store);
      QObject::connect(h, &QLineEdit::textChanged, row, store);
      // Unlike toggled, clicked does not fire for the setChecked() above, and it does fire on a
      // radio already selected, so a newly typed size can be sent again.
      QObject::connect(radio, &QRadioButton::clicked, row, [run, row] {
        run(std::string("custom"));
        if (auto* menu = qobject_cast<toolbar::ToolbarMenu*>(row->window())) menu->closeAll();
      });
      return row;
    }));
  }
  if (showOriginal || showFitLocal || virtualDisplay) items.push_back(toolbar::dividerItem());
  for (const auto& r : ffi_.pi().resolutions) {
    const std::string v = sizeText(r.width, r.height);
    // groupValue_ has the same form as v, so comparing strings marks the current size; while
    // "custom" is selected no radio here matches.
    items.push_back(toolbar::rdoMenuButton(f, groupValue_ == v, [run, v] { run(v); },
                                           toolbar::textLabel(QString::fromStdString(v))));
  }
  return items;
}

}  // namespace zr
