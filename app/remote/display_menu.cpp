#include "remote/display_menu.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/state/shared_states.h"
#include "remote/custom_scale.h"
#include "remote/remote_log.h"
#include "remote/remote_toolbar.h"
#include "remote/resolutions_menu.h"
#include "remote/screen_adjustor.h"
#include "remote/toolbar_display_entries.h"
#include "remote/toolbar_display_toggles.h"
#include "session/adapters/session_shortcut_actions.h"
#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "render/canvas_model.h"

#include <QEasingCurve>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

using toolbar::MenuItem;
using toolbar::ToolbarMenu;
using Items = std::vector<MenuItem>;

// The session object of the tab, while it is still the one the locator knows for its peer.
std::shared_ptr<FFI> sessionOf(FFI* f, const std::string& peer) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  return shared && shared.get() == f ? shared : nullptr;
}

// The window's own fitting facts, with full screen left through the toolbar's setter when it has one.
class ToolbarFitHost : public WindowFitHost {
public:
  ToolbarFitHost(std::shared_ptr<WindowFitHost> inner, std::function<void(bool)> setFullscreen)
      : inner_(std::move(inner)), setFullscreen_(std::move(setFullscreen)) {}
  QCoro::Task<std::optional<FitScreen>> currentScreen() override { return inner_->currentScreen(); }
  QCoro::Task<std::optional<QRectF>> frame() override { return inner_->frame(); }
  QCoro::Task<bool> setFrame(QRectF frame) override { return inner_->setFrame(frame); }
  QCoro::Task<std::optional<bool>> isMaximized() override { return inner_->isMaximized(); }
  bool isFullscreen() override { return inner_->isFullscreen(); }
  void exitFullscreen() override {
    if (setFullscreen_ && inner_->isFullscreen())
      setFullscreen_(false);
    else
      inner_->exitFullscreen();
  }
  void setMaximized(bool value) override { inner_->setMaximized(value); }
  int tabCount() override { return inner_->tabCount(); }

private:
  std::shared_ptr<WindowFitHost> inner_;
  std::function<void(bool)> setFullscreen_;
};

// ---- 1. Window fitting

QCoro::Task<Items> adjustWindowItems(FFI* f, std::shared_ptr<ScreenAdjustor> adjustor) {
  Items items;
  // The window's root may go while the session's adjustment still reads its size.
  QPointer<QWidget> view(f->scope().rootWidget());
  if (!view) co_return items;
  const bool can = co_await adjustor->isWindowCanBeAdjusted(QSizeF(view->size()));
  if (!can) co_return items;
  items.push_back(
      toolbar::menuButton(f, toolbar::textLabel(qtranslate(f->scope(), "Adjust Window")), [f, adjustor, view] {
        f->sessionScope().spawn(adjustor->doAdjustWindow([view] { return view ? QSizeF(view->size()) : QSizeF(); }),
                                "adjust window");
      }));
  items.push_back(toolbar::dividerItem());
  co_return items;
}

// ---- 2. View style and the custom zoom

QCoro::Task<Items> customScaleItems(std::weak_ptr<DisplayMenu> owner, FFI* f) {
  Items items;
  auto read = f->bind().sessionGetViewStyle(f->sessionId);
  const std::optional<std::string> style = co_await read;
  if (style.value_or("") != "custom") co_return items;
  // Taken only by the build that shows the row: a build that still read the old style leaves it.
  auto menu = owner.lock();
  const bool reveal = menu && menu->takeCustomReveal();
  items.push_back([f, reveal](ToolbarMenu&) -> QWidget* {
    return new RevealBox(f->scope().clock(), new CustomScaleMenuControls(*f), reveal);
  });
  co_return items;
}

MenuItem viewStyleRadio(std::weak_ptr<DisplayMenu> owner, FFI* f, const TRadioMenu<std::string>& e,
                        toolbar::LabelView label) {
  const bool isCustom = e.value == "custom";
  // Choosing custom from another style keeps the menu open, so the zoom row can be used at once.
  const bool keepOpen = isCustom && e.groupValue != "custom";
  const bool selected = e.selected();
  auto on = e.onChanged;
  const std::string value = e.value;
  return [owner, f, on, value, keepOpen, selected, label](ToolbarMenu& menu) -> QWidget* {
    std::function<void()> choose;
    if (on) {
      // The choice's rebuild comes after its write: the menu may have closed by then.
      QPointer<ToolbarMenu> open(&menu);
      choose = [owner, on, value, keepOpen, open] {
        on(value);
        if (!keepOpen) return;
        if (auto m = owner.lock()) m->requestCustomReveal();
        if (open) open->rebuild();
      };
    }
    return toolbar::rdoMenuButton(f, selected, choose, label, !keepOpen)(menu);
  };
}

QCoro::Task<Items> viewStyleItems(std::weak_ptr<DisplayMenu> owner, FFI* f, std::string peer) {
  Items items;
  std::shared_ptr<FFI> shared = sessionOf(f, peer);
  if (!shared) co_return items;
  const StringRadios entries = co_await toolbarViewStyle(peer, std::move(shared));
  const bool custom = !entries.empty() && entries.front().groupValue == "custom";
  for (const auto& e : entries) {
    toolbar::LabelView label =
        e.child ? e.child : toolbar::textLabel(e.value == "custom" ? qtranslate(f->scope(), "Scale custom") : e.text);
    items.push_back(viewStyleRadio(owner, f, e, label));
  }
  if (!custom) items.push_back(toolbar::dividerItem());
  items.push_back(toolbar::laterSection([owner, f] { return customScaleItems(owner, f); }));
  co_return items;
}

// ---- 3. Scroll style and the edge band

// A flow of the session: the menu may close while the style is stored.
QCoro::Task<> changeScrollStyle(FFI* f, std::string value, QPointer<ToolbarMenu> menu) {
  auto stored = f->bind().sessionSetScrollStyle(f->sessionId, value);
  co_await stored;
  co_await f->canvasModel->updateScrollStyle();
  if (menu) menu->rebuild();
}

QCoro::Task<> changeEdgeThickness(FFI* f, int value) {
  auto stored = f->bind().sessionSetEdgeScrollEdgeThickness(f->sessionId, value);
  co_await stored;
  f->canvasModel->updateEdgeScrollEdgeThickness(value);
}

// The three scroll styles and the band slider. The radios act only while the image is larger
// than the view, and follow that without the menu reopening.
class ScrollStyleSection : public QWidget {
public:
  ScrollStyleSection(ToolbarMenu& menu, FFI& ffi, std::string style, int edge)
      : menu_(&menu), ffi_(ffi), style_(std::move(style)) {
    setObjectName("scrollStyleSection");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    radios_ = new QWidget(this);
    auto* radioColumn = new QVBoxLayout(radios_);
    radioColumn->setContentsMargins(0, 0, 0, 0);
    radioColumn->setSpacing(0);
    column_->addWidget(radios_);
    FFI* f = &ffi_;
    // Each step is stored at once; the slider keeps showing its own value while dragged.
    auto* slider = new toolbar::EdgeThicknessControl(edge, [f](double v) {
      f->sessionScope().spawn(changeEdgeThickness(f, static_cast<int>(std::lround(v))), "edge band");
    });
    auto* band = toolbar::widgetItem([slider] { return slider; })(menu);
    column_->addWidget(band);
    // Hidden only once it is a child: a parentless widget shown would open a window and close the menu.
    band->setVisible(style_ == "scrolledge");
    column_->addWidget(toolbar::dividerItem()(menu));
    fill(ffi_.canvasModel->imageOverflow());
    overflowSub_ = ffi_.canvasModel->imageOverflow.listen([this](const bool& overflow) { fill(overflow); });
  }

private:
  void fill(bool overflow) {
    if (filled_ && overflow == overflow_) return;
    filled_ = true;
    overflow_ = overflow;
    for (QWidget* w : radios_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      w->hide();
      w->deleteLater();
    }
    struct Choice {
      const char* label;
      const char* value;
    };
    FFI* f = &ffi_;
    // The choice's store is a flow of the session, which the menu may not outlast.
    QPointer<ToolbarMenu> open(menu_);
    for (const Choice& c : {Choice{"ScrollAuto", "scrollauto"}, Choice{"Scrollbar", "scrollbar"},
                            Choice{"ScrollEdge", "scrolledge"}}) {
      const std::string value = c.value;
      std::function<void()> choose;
      if (overflow) choose = [f, value, open] { f->sessionScope().spawn(changeScrollStyle(f, value, open), "scroll style"); };
      // Leaving the edge style keeps the menu open, so the slider is seen to go.
      const bool close = value != "scrolledge" && style_ != "scrolledge";
      QWidget* radio = toolbar::rdoMenuButton(f, style_ == value, choose,
                                              toolbar::textLabel(qtranslate(f->scope(), c.label)), close)(*menu_);
      radios_->layout()->addWidget(radio);
    }
    if (QWidget* w = window(); w && w != this) w->adjustSize();
  }

  // The section sits in the menu's body: the menu outlives it.
  ToolbarMenu* menu_;
  FFI& ffi_;
  std::string style_;
  QVBoxLayout* column_ = nullptr;
  QWidget* radios_ = nullptr;
  bool filled_ = false;
  bool overflow_ = false;
  Subscription overflowSub_;
};

QCoro::Task<Items> scrollStyleItems(FFI* f) {
  Items items;
  auto readView = f->bind().sessionGetViewStyle(f->sessionId);
  const std::string view = (co_await readView).value_or("");
  auto readScroll = f->bind().sessionGetScrollStyle(f->sessionId);
  const std::string scroll = (co_await readScroll).value_or("");
  auto readEdge = f->bind().sessionGetEdgeScrollEdgeThickness(f->sessionId);
  const std::optional<int32_t> edge = co_await readEdge;
  // Without a band width the session is gone; adaptive scaling never scrolls.
  if (!edge || (view != "original" && view != "custom")) co_return items;
  const int width = *edge;
  items.push_back([f, scroll, width](ToolbarMenu& menu) -> QWidget* {
    return new ScrollStyleSection(menu, *f, scroll, width);
  });
  co_return items;
}

// ---- 4, 5. Image quality and codec

QCoro::Task<Items> imageQualityItems(FFI* f, std::string peer) {
  std::shared_ptr<FFI> shared = sessionOf(f, peer);
  if (!shared) co_return Items();
  const StringRadios entries = co_await toolbarImageQuality(peer, std::move(shared));
  co_return radioMenuItems(entries, f);
}

QCoro::Task<Items> codecItems(FFI* f, std::string peer) {
  Items items;
  std::shared_ptr<FFI> shared = sessionOf(f, peer);
  if (!shared) co_return items;
  const StringRadios entries = co_await toolbarCodec(peer, std::move(shared));
  if (entries.empty()) co_return items;
  Items radios = radioMenuItems(entries, f);
  items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(f->scope(), "Codec")),
                                         [radios] { return radios; }));
  co_return items;
}

// ---- 8, 10. Cursor and display switches

QCoro::Task<Items> cursorItems(FFI* f, std::string peer) {
  Items items;
  std::shared_ptr<FFI> shared = sessionOf(f, peer);
  if (!shared) co_return items;
  const std::vector<TToggleMenu> entries = co_await toolbarCursor(peer, std::move(shared));
  if (entries.empty()) co_return items;
  items.push_back(toolbar::dividerItem());
  for (auto& item : toggleMenuItems(entries, f)) items.push_back(std::move(item));
  co_return items;
}

QCoro::Task<Items> displayToggleItems(FFI* f, std::string peer) {
  std::shared_ptr<FFI> shared = sessionOf(f, peer);
  if (!shared) co_return Items();
  const std::vector<TToggleMenu> entries = co_await toolbarDisplayToggle(peer, std::move(shared));
  co_return toggleMenuItems(entries, f);
}

// ---- 11. Privacy mode

// Shown while the peer offers it to a session that may type, and always while it is on, so it can be turned off.
Items privacyItems(FFI* f, const std::string& peer) {
  Items items;
  std::shared_ptr<FFI> shared = sessionOf(f, peer);
  if (!shared) return items;
  WindowScope& scope = f->scope();
  std::string state;
  if (auto h = scope.locator().tryFind<PrivacyModeState::Holder>(PrivacyModeState::tag(peer))) state = h->value();
  const bool feature = f->pi().features.privacyMode || !state.empty();
  const bool keyboard = f->ffiModel->keyboard() || !state.empty();
  if (!feature || !keyboard) return items;
  Items entries = toggleMenuItems(toolbarPrivacyMode(state, peer, shared), f);
  if (entries.size() == 1) {
    items.push_back(entries.front());
  } else if (entries.size() > 1) {
    items.push_back(toolbar::dividerItem());
    items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, "Privacy mode")),
                                           [entries] { return entries; }));
  }
  return items;
}

}  // namespace

DisplayMenu::DisplayMenu(std::string id, FFI& ffi, ToolbarState&, std::function<void(bool)> setFullscreen)
    : id_(std::move(id)), ffi_(ffi), setFullscreen_(std::move(setFullscreen)) {}

toolbar::IconSubmenuButton* DisplayMenu::build(std::shared_ptr<DisplayMenu> menu, QWidget* parent) {
  FFI* f = &menu->ffi_;
  return new toolbar::IconSubmenuButton(
      f->scope(), "Display Settings", QIcon(":/assets/display.svg"), [menu] { return menu->children(); }, f,
      std::nullopt, parent);
}

std::shared_ptr<ScreenAdjustor> DisplayMenu::screenAdjustor() {
  if (!adjustor_)
    adjustor_ =
        std::make_shared<ScreenAdjustor>(ffi_, std::make_shared<ToolbarFitHost>(windowFitHost(ffi_), setFullscreen_));
  return adjustor_;
}

bool DisplayMenu::takeCustomReveal() { return std::exchange(revealCustom_, false); }

std::vector<toolbar::MenuItem> DisplayMenu::children() {
  FFI* f = &ffi_;
  WindowScope& scope = ffi_.scope();
  const std::string peer = id_;
  const bool defaultConn = ffi_.connType == ConnType::defaultConn;
  std::weak_ptr<DisplayMenu> self = weak_from_this();
  std::shared_ptr<ScreenAdjustor> adjustor = screenAdjustor();
  Items items;
  items.push_back(toolbar::laterSection([f, adjustor] { return adjustWindowItems(f, adjustor); }));
  items.push_back(toolbar::laterSection([self, f, peer] { return viewStyleItems(self, f, peer); }));
  items.push_back(toolbar::laterSection([f] { return scrollStyleItems(f); }));
  items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, "Image Quality")), [f, peer] {
    return Items{toolbar::laterSection([f, peer] { return imageQualityItems(f, peer); })};
  }));
  items.push_back(toolbar::laterSection([f, peer] { return codecItems(f, peer); }));
  if (defaultConn) {
    auto resolutions = std::make_shared<ResolutionsMenu>(peer, ffi_, adjustor);
    resolutions->readLocalResolution();
    if (resolutions->offered())
      items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, "Resolution")),
                                             [resolutions] { return resolutions->items(); }));
    if (showVirtualDisplayMenu(ffi_)) {
      std::weak_ptr<FFI> weak = sessionOf(f, peer);
      items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, "Virtual display")), [weak, peer] {
        auto s = weak.lock();
        return s ? getVirtualDisplayMenuChildren(s, peer) : Items();
      }));
    }
    items.push_back(toolbar::laterSection([f, peer] { return cursorItems(f, peer); }));
  }
  items.push_back(toolbar::dividerItem());
  items.push_back(toolbar::laterSection([f, peer] { return displayToggleItems(f, peer); }));
  if (defaultConn)
    for (auto& item : privacyItems(f, peer)) items.push_back(std::move(item));
  return items;
}

RevealBox::RevealBox(Clock& clock, QWidget* content, bool animate, QWidget* parent)
    : QWidget(parent), clock_(clock), content_(content) {
  setObjectName("customScaleReveal");
  content_->setParent(this);
  if (!animate) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content_);
    return;
  }
  // Drawn clipped at the top of the box while the box grows.
  shown_ = 0;
  setFixedHeight(0);
  start_ = clock.nowMs();
  step();
}

void RevealBox::step() {
  const int64_t elapsed = clock_.nowMs() - start_;
  const double t = std::min(1.0, double(elapsed) / double(kCustomRevealMs));
  shown_ = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
  const int full = content_->sizeHint().height();
  setFixedHeight(static_cast<int>(std::lround(full * shown_)));
  content_->setGeometry(0, 0, width(), full);
  if (QWidget* w = window(); w && w != this) w->adjustSize();
  if (t >= 1.0) return;
  // A frame about every 16 ms, the last one exactly at the end.
  const int64_t next = std::min<int64_t>(16, kCustomRevealMs - elapsed);
  ticker_ = clock_.singleShot(std::chrono::milliseconds(next), [this] { step(); });
}

void RevealBox::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (!layout()) content_->setGeometry(0, 0, width(), content_->sizeHint().height());
}

QSize RevealBox::sizeHint() const {
  const QSize full = content_->sizeHint();
  return {full.width(), static_cast<int>(std::lround(full.height() * shown_))};
}

}  // namespace zr
