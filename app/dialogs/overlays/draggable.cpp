/*
 * Keeps floating views at a position that is held inside the window and stored between uses. A
 * DragHandle turns mouse moves into deltas, Draggable::onPanUpdate clamps the sum and writes it to
 * the shared DraggableKeyPosition, and build() moves the widget there. Showing the view, resizing
 * its parent or changing the bottom inset runs the same build(). The position is held by
 * reference, so it must outlive the widget. The chat window and the mobile action bar are both
 * this widget with different content.
 */
#include "dialogs/overlays/draggable.h"

#include "foundation/async/async.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "dialogs/tabs/action_icon.h"
#include "foundation/theme/theme_controller.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace zr {

namespace {
constexpr auto kStoreDelay = std::chrono::milliseconds(500);

// The whole text must be one number: "12px" leaves characters over and gives none, as does a
// leading space. A plus sign is skipped by hand, because from_chars does not accept one. The
// parsing does not depend on the locale.
std::optional<double> parseNumber(const std::string& text) {
  const std::string t = text;
  if (t.empty()) return std::nullopt;
  double v = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}
}  // namespace

std::string formatPositionNumber(double v) {
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, ec == std::errc() ? ptr : buf);
  // Whole numbers come out without a fraction, so 12 is written as "12.0" while 12.5 stays as it
  // is. The letters n and i catch "nan" and "inf", which must not get a suffix.
  if (s.find_first_of(".ni") == std::string::npos) s += ".0";
  return s;
}

std::string formatDraggablePosition(QPointF p) {
  return formatPositionNumber(p.x()) + "," + formatPositionNumber(p.y());
}

// The core is looked up on each call, so the store can be made before the core is there; until
// then reads give an empty text and writes are dropped. Both functions keep a plain pointer to the
// scope, which must outlive the store.
PositionStore PositionStore::ofCore(WindowScope& scope) {
  WindowScope* s = &scope;
  PositionStore store;
  store.get = [s](const std::string& key) -> std::string {
    auto ffi = s->locator().tryFind<PlatformFFI>();
    return ffi && ffi->hasBind() ? ffi->bind().getLocalFrondOption(key) : std::string();
  };
  store.set = [s](const std::string& key, const std::string& value) {
    auto ffi = s->locator().tryFind<PlatformFFI>();
    if (!ffi || !ffi->hasBind()) return;
    spawnCall(*s, ffi->bind().setLocalFrondOption(key, value), "store position");
  };
  return store;
}

void DraggableKeyPosition::load() {
  const std::string text = store_.get ? store_.get(key_) : std::string();
  pos_ = kInvalid;
  const size_t comma = text.find(',');
  // Exactly one comma is accepted, with a number on both sides: "120.0,45.5" gives (120, 45.5),
  // while "12," and "1,2,3" leave the position invalid.
  if (!text.empty() && comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) {
    auto x = parseNumber(text.substr(0, comma));
    auto y = parseNumber(text.substr(comma + 1));
    if (x && y) pos_ = QPointF(*x, *y);
  }
  pending_ = 0;
  // Drops a write that is still waiting, as the position has just been read from the store.
  debounce_.cancel();
}

// The position changes at once, but the write waits for the timer, and it stores pos_ as it is
// when the timer fires, not the point passed in here. pending_ counts the updates since the last
// write or load.
void DraggableKeyPosition::update(QPointF p) {
  pos_ = p;
  ++pending_;
  debounce_ = clock_.singleShot(kStoreDelay, [this] {
    pending_ = 0;
    if (store_.set) store_.set(key_, formatDraggablePosition(pos_));
  });
}

// The right and bottom limits come first and the zero checks last, so the top left corner wins
// when the window is too small. With a width of 300 in a window of 800, x = 600 becomes 500; in a
// window of 200 it becomes -100 and then 0. The bottom limit leaves room for the tab bar.
void DraggableKeyPosition::tryAdjust(QSizeF window, double w, double h, double scale) {
  w *= scale;
  h *= scale;
  double x = pos_.x(), y = pos_.y();
  const double W = window.width(), H = window.height();
  if (x + w > W) x = W - w;
  if (y + h > H - kDraggableTabBarHeight) y = H - kDraggableTabBarHeight - h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // A position that already fits causes no update, and so no write.
  if (x != pos_.x() || y != pos_.y()) update(QPointF(x, y));
}

void loadDraggablePositions(WindowScope& scope) {
  auto positions =
      scope.locator().put(std::make_shared<DraggablePositions>(PositionStore::ofCore(scope), scope.clock()));
  positions->load();
}

// Loads the positions on first use if nobody has done so yet. The locator keeps the object that
// the reference points to.
DraggablePositions& draggablePositions(WindowScope& scope) {
  auto p = scope.locator().tryFind<DraggablePositions>();
  if (!p) {
    loadDraggablePositions(scope);
    p = scope.locator().find<DraggablePositions>();
  }
  return *p;
}

Draggable::Draggable(DraggableKeyPosition& position, Options options, QWidget* parent)
    : QWidget(parent), position_(position), o_(std::move(options)) {
  setObjectName("draggable");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // The handler captures this, which holds because the built view becomes a child of this widget
  // and goes with it.
  if (o_.builder) l->addWidget(o_.builder([this](QPointF d) { onPanUpdate(d); }));
  setFixedSize(QSize(static_cast<int>(std::lround(o_.width)), static_cast<int>(std::lround(o_.height))));
  // The parent's resize events are watched so that the position can be checked again when the room
  // changes.
  if (parent) parent->installEventFilter(this);
}

QSizeF Draggable::windowSize() const {
  const QWidget* w = parentWidget() ? parentWidget()->window() : window();
  return w ? QSizeF(w->size()) : QSizeF();
}

// Both checks can change the stored position, so the move comes last. The screen check follows the
// keyboard check and has the final say.
void Draggable::build() {
  if (o_.checkKeyboard) checkKeyboard();
  if (o_.checkScreenSize) checkScreenSize();
  move(static_cast<int>(std::lround(position_.pos().x())), static_cast<int>(std::lround(position_.pos().y())));
}

// With a width of 200 in a window of 800, a drag from x = 650 by 30 gives 680, which ends at 880,
// so x is set to 600. The bottom limit here is the full window height; build() applies the tab bar
// limit when the screen check is on.
void Draggable::onPanUpdate(QPointF delta) {
  const QSizeF win = windowSize();
  double x = position_.pos().x() + delta.x();
  if (x + o_.width > win.width())
    x = win.width() - o_.width;
  else if (x < 0)
    x = 0;
  double y = position_.pos().y() + delta.y();
  if (y + o_.height > win.height())
    y = win.height() - o_.height;
  else if (y < 0)
    y = 0;
  position_.update(QPointF(x, y));
  build();
  // Reported after build(), so the listener gets the position with the checks applied.
  if (o_.onPositionChanged) o_.onPositionChanged(position_.pos());
}

// The scale is 1 because the options already hold the final size; the mobile action bar multiplies
// its size by its scale beforehand.
void Draggable::checkScreenSize() { position_.tryAdjust(windowSize(), o_.width, o_.height, 1); }

void Draggable::setBottomInset(double inset) {
  bottomInset_ = inset;
  build();
}

void Draggable::checkKeyboard() {
  const double inset = bottomInset_;
  const bool visible = inset > 0;
  const double H = windowSize().height();
  QPointF p = position_.pos();
  // Saved just when the keyboard appears. Later calls with the keyboard still up must not replace
  // it with the lifted position.
  if (visible && !keyboardVisible_) savedY_ = p.y();
  if (visible) {
    // Lifts the view only if the keyboard would cover it: with a window height of 600, an inset of
    // 250 and a view 200 high at y = 300, the end at 500 passes 350, so y becomes 150. Once the
    // inset is 0 again, y returns to 300, even if the view was dragged up or down meanwhile.
    if (p.y() + o_.height > H - inset) position_.update(QPointF(p.x(), H - inset - o_.height));
  } else if (keyboardVisible_) {
    position_.update(QPointF(p.x(), savedY_));
  }
  keyboardVisible_ = visible;
  lastBottomInset_ = inset;
}

bool Draggable::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) build();
  // The event is only observed; returning false lets the parent handle its own resize.
  return false;
}

void Draggable::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  build();
}

void DragHandle::mousePressEvent(QMouseEvent* e) {
  // Global coordinates are used because the handle moves along with the view, which would distort
  // deltas measured inside the widget.
  if (e->button() == Qt::LeftButton) last_ = e->globalPosition();
  e->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent* e) {
  // Moves without a recorded left press, or after the button has been let go, are not a drag.
  if (!last_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPointF now = e->globalPosition();
  const QPointF delta = now - *last_;
  last_ = now;
  if (onPan_) onPan_(delta);
}

void DragHandle::mouseReleaseEvent(QMouseEvent*) { last_.reset(); }

CustomAppBar::CustomAppBar(Draggable::PanHandler onPan, QWidget* content, QWidget* parent)
    : DragHandle(std::move(onPan), parent) {
  setObjectName("customAppBar");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (content) l->addWidget(content, 0, Qt::AlignTop);
}

namespace {
// The chat window's title row, faded while the chat window has no focus.
class ChatTitle : public QWidget {
public:
  ChatTitle(ChatWindowModel& chat, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName("chatTitle");
    setFixedHeight(38);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* left = new QWidget(this);
    auto* l = new QHBoxLayout(left);
    l->setContentsMargins(15, 8, 15, 8);
    l->setSpacing(6);
    auto* icon = new QLabel(left);
    icon->setPixmap(QIcon(":/assets/chat.svg").pixmap(20, 20));
    l->addWidget(icon);
    auto* title = new QLabel(translateUi(parent, "Chat"), left);
    title->setObjectName("chatTitleText");
    title->setTextFormat(Qt::PlainText);
    l->addWidget(title);
    row->addWidget(left);
    row->addStretch(1);
    ActionIcon::Options o;
    o.message = "Close";
    o.icon = TabbarGlyph::close;
    o.isClose = true;
    o.boxSize = 32;
    ChatWindowModel* c = &chat;
    o.onTap = [c] { c->hideChatWindowOverlay(); };
    auto* close = new ActionIcon(o, this);
    close->setObjectName("chatClose");
    row->addWidget(close);
    // Replaces the margins set above and leaves 2 pixels to the right of the close button.
    row->setContentsMargins(0, 0, 2, 0);
    fade_ = new QGraphicsOpacityEffect(left);
    // The effect sits on the icon and text alone, so the close button keeps its full strength
    // without focus.
    left->setGraphicsEffect(fade_);
    auto apply = [this](const bool& focused) { fade_->setOpacity(focused ? 1.0 : 0.4); };
    // Applied once by hand for the present focus; the subscription then follows the changes.
    apply(chat.isWindowFocus().value());
    sub_ = chat.isWindowFocus().listen(apply);
  }
  double opacity() const { return fade_->opacity(); }

private:
  QGraphicsOpacityEffect* fade_;
  Subscription sub_;
};
}  // namespace

Draggable* makeDraggableChatWindow(DraggableKeyPosition& position, QPointF initial, double width, double height,
                                   ChatWindowModel& chat, QWidget* parent) {
  // The initial point is used when no valid position was stored, and update() then schedules it to
  // be stored too.
  if (position.isInvalid()) position.update(initial);
  Draggable::Options o;
  o.checkKeyboard = true;
  o.checkScreenSize = true;
  o.width = width;
  o.height = height;
  ChatWindowModel* c = &chat;
  o.onPositionChanged = [c](QPointF p) { c->setChatWindowPosition(p); };
  // The builder runs inside the Draggable constructor, while the parent is still valid. The parent
  // serves to translate the title, as the page itself has no parent yet.
  o.builder = [c, parent](Draggable::PanHandler pan) -> QWidget* {
    auto* page = new QWidget;
    page->setObjectName("chatWindow");
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet("QWidget#chatWindow{border:1px solid rgb(204,204,204);background:palette(window);}");
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);
    v->addWidget(new CustomAppBar(std::move(pan), new ChatTitle(*c, parent), page));
    // Without a chat page the window consists of its title bar alone.
    if (QWidget* body = c->buildChatPage()) v->addWidget(body, 1);
    return page;
  };
  auto* d = new Draggable(position, std::move(o), parent);
  // Set after construction, because the Draggable constructor gives its own object name.
  d->setObjectName("draggableChatWindow");
  return d;
}

Draggable* makeDraggableMobileActions(DraggableKeyPosition& position, double scale, MobileActions actions, double width,
                                      double height, QWidget* parent) {
  Draggable::Options o;
  o.width = width * scale;
  o.height = height * scale;
  o.builder = [scale, actions](Draggable::PanHandler pan) -> QWidget* {
    auto* face = new DragHandle(std::move(pan));
    face->setObjectName("mobileActions");
    face->setAttribute(Qt::WA_StyledBackground);
    face->setStyleSheet(QString("QWidget#mobileActions{background:rgba(0,113,255,102);border-radius:%1px;}"
                                "QToolButton{color:white;border:none;background:transparent;}")
                            .arg(15 * scale));
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(0, 0, 0, 0);
    auto button = [&](const char* name, const QString& glyph, std::function<void()> f) {
      auto* b = new QToolButton(face);
      b->setObjectName(name);
      b->setText(glyph);
      QFont font = b->font();
      // Glyphs shrink and grow with the bar: a scale of 0.5 gives 12 pixels.
      font.setPixelSize(static_cast<int>(24 * scale));
      b->setFont(font);
      // The action is copied into the handler, since the actions captured by the builder may be
      // gone by the time of a click. An empty action makes the button do nothing.
      QObject::connect(b, &QToolButton::clicked, b, [f] {
        if (f) f();
      });
      row->addWidget(b);
    };
    button("back", QString::fromUtf8("\u2190"), actions.onBackPressed);
    button("home", QString::fromUtf8("\u2302"), actions.onHomePressed);
    button("recent", QString::fromUtf8("\u22EF"), actions.onRecentPressed);
    auto* rule = new QWidget(face);
    rule->setFixedWidth(2);
    rule->setAttribute(Qt::WA_StyledBackground);
    rule->setStyleSheet("background:white;");
    auto* ruleBox = new QVBoxLayout;
    ruleBox->setContentsMargins(0, 10, 0, 10);
    ruleBox->addWidget(rule);
    row->addLayout(ruleBox);
    button("hide", QString::fromUtf8("\u2304"), actions.onHidePressed);
    return face;
  };
  auto* d = new Draggable(position, std::move(o), parent);
  d->setObjectName("draggableMobileActions");
  return d;
}

}  // namespace zr
