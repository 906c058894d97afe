/*
 * Turns menu entry models into popup items built from widgets, and runs their actions when
 * clicked. buildMenu asks each entry for its items; button and switch entries wrap an EntryButton
 * in an EntryHost, which also holds the subscriptions that keep the widgets in step with the
 * entry's observables. A click on a switch row starts a coroutine that awaits the setter and then
 * stores the new value, and that change refreshes the check box. MenuButton stands apart from this
 * path: it is a button that paints its own background and calls a plain callback.
 */
#include "dialogs/menu/menu_entries.h"

#include "foundation/core/window_scope.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace zr {

namespace {

// Sets the colour under three palette roles because widget classes differ in which one they draw
// their text with.
void applyTextStyle(QWidget* w, const TextStyle& style) {
  QFont f = w->font();
  f.setPixelSize(style.size);
  f.setWeight(style.weight);
  w->setFont(f);
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, style.color);
  p.setColor(QPalette::ButtonText, style.color);
  p.setColor(QPalette::Text, style.color);
  w->setPalette(p);
}

// The entry's own button: takes the presses while enabled; lets them through to the item otherwise.
class EntryButton : public QAbstractButton {
public:
  explicit EntryButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("menuEntryButton");
    auto* l = new QHBoxLayout(this);
    // A text button's own insets: the label never touches the menu's edge.
    l->setContentsMargins(8, 0, 8, 0);
    l->setSpacing(0);
  }
  // Replaces the shown content; null just clears it. The old widget is deleted later, so a rebuild
  // started from an event handler does not destroy widgets still in use.
  void setContent(QWidget* content) {
    if (content_) content_->deleteLater();
    content_ = content;
    if (!content_) return;
    // Presses must land on the button, not on the widgets inside it.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QHBoxLayout*>(layout())->addWidget(content_, 1);
  }
  void setTakesPresses(bool takes) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
    setCursor(takes ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
  // QAbstractButton leaves painting to its subclasses; this one draws nothing, so only the content
  // shows.
  void paintEvent(QPaintEvent*) override {}

private:
  QWidget* content_ = nullptr;
};

// Holds the button and the subscriptions that rebuild it.
class EntryHost : public QWidget {
public:
  // With a box width the button is fixed to it and gets no stretch; without one it is given the
  // row's stretch.
  EntryHost(std::optional<int> boxWidth, QWidget* parent = nullptr) : QWidget(parent) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    button = new EntryButton(this);
    if (boxWidth) button->setFixedWidth(*boxWidth);
    l->addWidget(button, boxWidth ? 0 : 1, Qt::AlignLeft);
  }
  EntryButton* button;
  // Destroyed before the QWidget base deletes the child button, so the subscriptions go before the
  // widgets their callbacks point to.
  std::vector<Subscription> subs;
};

// Wraps the content in a row of fixed height, 20 pixels plus the vertical padding: 4 above and 4
// below give 28.
QWidget* contentRow(QWidget* inner, const QMargins& padding) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(padding);
  l->setSpacing(0);
  l->addWidget(inner, 1, Qt::AlignLeft | Qt::AlignVCenter);
  row->setFixedHeight(20 + padding.top() + padding.bottom());
  return row;
}

PopupMenuItem* itemFor(EntryHost* host, const MenuConfig& conf) {
  PopupMenuItem::Options o;
  o.height = conf.height;
  // The item adds no padding of its own, since contentRow already applies the entry's.
  o.padding = QMargins();
  return new PopupMenuItem(host, std::move(o));
}

// Takes the pointer by value so that the coroutine frame keeps the entry alive until the setter is
// done, even if the menu has gone by then.
QCoro::Task<> runSetOption(std::shared_ptr<MenuEntrySwitchBase> self, std::optional<bool> value) {
  co_await self->setOption(value);
}

}  // namespace

// Takes the text colour from the context's palette, or black when there is no context.
TextStyle MenuEntryBase::enabledStyle(const QWidget* context) {
  QColor c = context ? context->palette().color(QPalette::WindowText) : QColor(Qt::black);
  return TextStyle{c, 14, QFont::Normal};
}

TextStyle MenuEntryBase::disabledStyle() { return TextStyle{QColor(Qt::gray), 14, QFont::Normal}; }

// Closes the menu that holds the widget. The dismiss callback runs only after a pop was made: not
// when the entry stays open on clicks, nor when no route is found or it cannot pop.
void MenuEntryBase::popFrom(const QWidget* w) {
  if (!dismissOnClicked) return;
  MenuRoute* route = MenuRoute::of(w);
  if (!route || !route->canPop()) return;
  route->pop();
  if (dismissCallback) dismissCallback();
}

// Joins the items of all entries into one list in entry order; an entry may yield more than one.
std::vector<PopupMenuEntry*> buildMenu(const std::vector<std::shared_ptr<MenuEntryBase>>& entries, QWidget* context,
                                       const MenuConfig& conf) {
  std::vector<PopupMenuEntry*> out;
  for (const auto& e : entries) {
    auto items = e->build(context, conf);
    out.insert(out.end(), items.begin(), items.end());
  }
  return out;
}

// The entry has to be owned by a shared_ptr, because the callbacks below keep it alive through
// shared_from_this.
std::vector<PopupMenuEntry*> MenuEntryButton::build(QWidget* context, const MenuConfig& conf) {
  // Created on demand so that the code below, and the click handler later, can read it without a
  // null check.
  if (!enabled) enabled = std::make_shared<Observable<bool>>(true);
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  auto* host = new EntryHost(conf.boxWidth);
  EntryButton* button = host->button;
  const TextStyle on = enabledStyle(context);
  // The child is built afresh on every change because childBuilder receives the style as an
  // argument. The enabled style is captured once, so a later palette change of the context does
  // not reach it.
  auto rebuild = [self, button, on](bool isOn) {
    const TextStyle style = isOn ? on : disabledStyle();
    QWidget* content = self->childBuilder ? self->childBuilder(style) : new QWidget;
    applyTextStyle(content, style);
    button->setContent(contentRow(content, self->padding));
    button->setTakesPresses(isOn);
  };
  rebuild(enabled->value());
  host->subs.push_back(enabled->listen(rebuild));
  QObject::connect(button, &QAbstractButton::clicked, button, [self, button] {
    // Ignoring the mouse does not stop clicks from the keyboard or from code, so the state is
    // checked again here.
    if (!self->enabled->value()) return;
    // The menu is popped before the action runs.
    self->popFrom(button);
    if (self->proc) self->proc();
  });
  return {itemFor(host, conf)};
}

std::vector<PopupMenuEntry*> MenuEntrySwitchBase::build(QWidget* context, const MenuConfig& conf) {
  // Made from the context only on the first build; later builds reuse the same observable.
  if (!textStyle) textStyle = std::make_shared<Observable<TextStyle>>(enabledStyle(context));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  auto* host = new EntryHost(conf.boxWidth);
  EntryButton* button = host->button;
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(text, row);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName("switchLabel");
  auto* check = new QCheckBox(row);
  check->setObjectName("switchCheck");
  l->addWidget(label);
  l->addStretch(1);
  l->addWidget(check);
  button->setContent(contentRow(row, padding));
  // The check box takes its own clicks; the rest of the row is the button's.
  check->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto restyle = [label](const TextStyle& s) { applyTextStyle(label, s); };
  restyle(textStyle->value());
  host->subs.push_back(textStyle->listen(restyle));
  auto refresh = [self, check, button] {
    // Writing the stored state into the box must not be reported as a toggle.
    const QSignalBlocker block(check);
    check->setChecked(self->curOption_.value());
    check->setEnabled(self->isEnabled());
    button->setTakesPresses(self->isEnabled());
  };
  refresh();
  host->subs.push_back(curOption_.listen([refresh](const bool&) { refresh(); }));
  // Unlike in MenuEntryButton, a missing observable stays missing here and there is just nothing
  // to listen to.
  if (enabled) host->subs.push_back(enabled->listen([refresh](const bool&) { refresh(); }));
  QObject::connect(button, &QAbstractButton::clicked, button, [self, button] {
    if (!self->isEnabled()) return;
    self->tryPop(button);
    // Asks for the opposite of the stored value. The box itself is not touched here; it follows
    // once curOption_ changes.
    std::optional<bool> next = !self->curOption_.value();
    self->scope_.spawn(runSetOption(self, next), "menu switch");
  });
  QObject::connect(check, &QCheckBox::clicked, check, [self, check, refresh](bool value) {
    refresh();  // shows the stored state until the setter has run
    if (!self->isEnabled()) return;
    self->tryPop(check);
    std::optional<bool> next = value;
    self->scope_.spawn(runSetOption(self, next), "menu switch");
  });
  return {itemFor(host, conf)};
}

MenuEntrySwitch::MenuEntrySwitch(WindowScope& scope, QString label, std::function<QCoro::Task<bool>()> getter,
                                 std::function<QCoro::Task<>(bool)> setter)
    : MenuEntrySwitchBase(scope), getter_(std::move(getter)), setter_(std::move(setter)) {
  text = std::move(label);
}

// Static with an owning pointer, so the entry outlives the wait for the getter.
QCoro::Task<> MenuEntrySwitch::readInto(std::shared_ptr<MenuEntrySwitch> self) {
  const bool v = co_await self->getter_();
  self->curOption_.set(v);
}

// Runs the setter and then reads the value back, so the switch shows what the getter reports
// rather than what was asked: if true is requested and the getter still answers false, false is
// stored. An empty value does nothing.
QCoro::Task<> MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value) co_return;
  auto self = std::static_pointer_cast<MenuEntrySwitch>(shared_from_this());
  const bool requested = *value;
  co_await setter_(requested);
  co_await readInto(self);
}

MenuEntrySwitchSync::MenuEntrySwitchSync(WindowScope& scope, QString label, bool currentValue,
                                         std::function<QCoro::Task<>(bool)> setter)
    : MenuEntrySwitchBase(scope), setter_(std::move(setter)) {
  text = std::move(label);
  curOption_.assign(currentValue);
}

// Has no getter, so the requested value itself is stored, and only after the setter finishes; if
// the setter throws, the old value stays. The caller must keep the entry alive during the wait, as
// runSetOption does.
QCoro::Task<> MenuEntrySwitchSync::setOption(std::optional<bool> value) {
  if (!value) co_return;
  const bool requested = *value;
  co_await setter_(requested);
  curOption_.set(requested);
}

std::vector<PopupMenuEntry*> MenuEntryDivider::build(QWidget*, const MenuConfig& conf) {
  return {new PopupMenuDivider(conf.dividerHeight)};
}

// An empty onPressed makes the button disabled and fades its child to 35 percent opacity.
MenuButton::MenuButton(QWidget* child, QColor color, QColor hoverColor, std::function<void()> onPressed,
                       QString tooltip, QMargins padding, QWidget* parent)
    : QAbstractButton(parent),
      child_(child),
      color_(color),
      hoverColor_(hoverColor),
      onPressed_(std::move(onPressed)),
      padding_(padding) {
  setObjectName("menuButton");
  setToolTip(tooltip);
  auto* l = new QHBoxLayout(this);
  // The extra 4 pixels leave a coloured rim around the child, as the background is painted up to
  // padding_ only: a padding of 5 puts the child 9 pixels in and the fill 5.
  l->setContentsMargins(padding_ + QMargins(4, 4, 4, 4));
  if (child_) {
    child_->setParent(this);
    // Lets the button, not the child, receive the presses.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(child_, 0, Qt::AlignCenter);
    if (!onPressed_) {
      auto* fade = new QGraphicsOpacityEffect(child_);
      fade->setOpacity(0.35);
      child_->setGraphicsEffect(fade);
    }
  }
  setEnabled(static_cast<bool>(onPressed_));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
}

QSize MenuButton::sizeHint() const { return layout()->sizeHint(); }

// Fills a rounded rectangle inside the padding, so the padding itself stays unpainted: a width of
// 40 with 5 on each side gives a fill 30 wide.
void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect().marginsRemoved(padding_)), 8, 8);
  p.fillPath(path, hovered_ ? hoverColor_ : color_);
}

// Without a callback the hover state never changes, so such a button keeps its normal colour.
void MenuButton::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  if (!onPressed_) return;
  hovered_ = true;
  update();
}

void MenuButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  if (!onPressed_) return;
  hovered_ = false;
  update();
}

}  // namespace zr
