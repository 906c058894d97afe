/*
 * Turns one peer record into a card and routes the pointer's actions on it. PeerCard::build()
 * throws the whole child tree away and makes it anew from the record, so a change in the record
 * shows after the next build. The selection corner is the exception: it sits in a holder of its
 * own and is swapped alone when the tab model reports a change. Clicks go to the tab model's
 * select, a double click to the connect callback, and the more button opens a menu as a flow of
 * the card's own scope. The tag dots and hover border lie outside the layout and are placed by
 * hand.
 */
#include "peer_views/peer_card.h"
#include "peer_views/elide_label.h"
#include "dialogs/manager/dialog_icons.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/ui/images.h"
#include "foundation/util/helpers.h"
#include "foundation/util/id_format.h"
#include "home/autocomplete_view.h"
#include "peers/ab_model.h"
#include "peer_views/views_log.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace zr {

namespace {

constexpr QRgb kAccent = 0xFF0071FF;

// Peer text is always shown as plain text, never read as markup (ElideLabel).

bool keyMarkShown(WindowScope& scope, const Peer& peer) {
  // This asks the tab model for the current tab, not the card for its own. Either model may be
  // missing from the scope, and then no mark is shown.
  auto tabs = scope.locator().tryFind<PeerTabModel>();
  auto books = scope.locator().tryFind<AbModel>();
  return tabs && books && tabs->currentTab() == static_cast<int>(PeerTabIndex::ab) && !books->current().isPersonal() &&
         !peer.password.empty();
}

// The mark has no parent yet, so the caller must give it one and position it. The glyph gets a
// pixel of room on each side: size 12 makes a 14 glyph in a 16 by 16 box.
QWidget* keyMark(int size) {
  auto* l = new GlyphLabel(Glyph::passwordKey, size + 2);
  l->setObjectName("keyMark");
  l->setFixedSize(size + 4, size + 4);
  l->setStyleSheet("color: white; background: transparent;");
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// The hover border, drawn over the card.
class HoverBorder : public QWidget {
public:
  HoverBorder(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    // The border covers the entire card, so without this it would take the clicks and hovering
    // meant for the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setShown(bool on) {
    on_ = on;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (!on_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kAccent), 2));
    p.setBrush(Qt::NoBrush);
    // The inset of 1 is half the pen's width of 2, which keeps the stroke from being cut off at
    // the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius_, radius_);
  }

private:
  int radius_;
  bool on_ = false;
};

// A box filled with the peer's colour, rounded as its layout asks.
class ColourBox : public QWidget {
public:
  ColourBox(QColor colour, int radius, bool leftOnly, QWidget* parent = nullptr)
      : QWidget(parent), colour_(colour), radius_(radius), leftOnly_(leftOnly) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    QRectF r = rect();
    // Pushes the right-hand corners out of sight: a box 42 wide with radius 5 gets a path 47 wide,
    // and the clip to 42 below leaves a straight right edge beside rounded left corners.
    if (leftOnly_) r.setRight(r.right() + radius_);
    path.addRoundedRect(r, radius_, radius_);
    p.setClipRect(rect());
    p.fillPath(path, colour_);
  }

private:
  QColor colour_;
  int radius_;
  bool leftOnly_;
};

}  // namespace

QString peerCardTitle(const Peer& peer) {
  // An alias replaces the id entirely; the id is formatted for reading, so this text is for
  // display and not for lookups.
  return peer.alias.empty() ? formatID(QString::fromStdString(peer.id())) : QString::fromStdString(peer.alias);
}

// The "@" appears just when both halves exist: "ann" and "pc1" give "ann@pc1", while an empty
// username gives "pc1" and an empty hostname gives "ann".
QString peerCardNameLine(const Peer& peer, bool hideUsername) {
  if (hideUsername) return QString::fromStdString(peer.hostname);
  QString line = QString::fromStdString(peer.username);
  if (!peer.username.empty() && !peer.hostname.empty()) line += "@";
  return line + QString::fromStdString(peer.hostname);
}

QString peerCardTagsTooltip(WindowScope& scope, const Peer& peer) {
  QStringList tags;
  // The tags are JSON, so both the container and each element are checked before reading; entries
  // that are not strings are passed over. An empty result leaves the card without a tooltip.
  if (peer.tags.is_array())
    for (const auto& t : peer.tags)
      if (t.is_string()) tags << QString::fromStdString(t.get<std::string>());
  if (tags.isEmpty()) return {};
  return translateUi(scope, "Tags") + ": " + tags.join(", ");
}

// The colour comes from the id joined with the platform, so changing a peer's alias or hostname
// does not recolour its card.
QColor peerCardColor(const Peer& peer) { return str2color(QString::fromStdString(peer.id() + peer.platform), 0x7F); }

std::vector<QColor> peerCardTagColors(WindowScope& scope, const Peer& peer) {
  std::vector<QColor> colors;
  if (!peer.tags.is_array()) return colors;
  auto books = scope.locator().tryFind<AbModel>();
  for (const auto& t : peer.tags) {
    // The limit counts colours already taken, so an entry that is not a string uses up none of the
    // places.
    if (colors.size() >= static_cast<size_t>(kMaxCardTagDots)) break;
    if (!t.is_string()) continue;
    const std::string tag = t.get<std::string>();
    // Without an address-book model the colour is derived from the tag's text alone.
    colors.push_back(QColor::fromRgba(books ? books->getCurrentAbTagColor(tag) : str2color2(tag)));
  }
  return colors;
}

MoreCircle::MoreCircle(bool invert, QWidget* parent) : QWidget(parent), invert_(invert) {
  setObjectName("moreButton");
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

// The button is handed out without a parent; the caller has to put it in a layout or delete it.
QWidget* build_more(bool invert) { return new MoreCircle(invert); }

void MoreCircle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor scheme = palette().color(QPalette::Base);
  const QColor page = palette().color(QPalette::Window);
  // Hovering swaps the two background colours and invert swaps them again: a normal button rests
  // on Base and turns to Window under the pointer, an inverted one does the opposite.
  const bool pageBack = hovered_ != invert_;
  p.setPen(Qt::NoPen);
  p.setBrush(pageBack ? page : scheme);
  p.drawEllipse(rect());
  QColor dots = palette().color(QPalette::WindowText);
  if (!hovered_) dots.setAlphaF(0.5);
  p.setBrush(dots);
  const QPointF c = QRectF(rect()).center();
  // The dots stand 5 apart around the centre: in the 28 high button their centres are at y 9, 14
  // and 19.
  for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x(), c.y() + i * 5.0), 1.6, 1.6);
}

void MoreCircle::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void MoreCircle::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void MoreCircle::mousePressEvent(QMouseEvent* e) {
  // Accepting keeps the press from travelling up to the card, where it would start a long press
  // and select the peer. The second press of a double click also ends here, as QWidget's default
  // double-click handler calls this method, so it does not connect.
  e->accept();
  if (e->button() == Qt::LeftButton && onPressed) onPressed(e->globalPosition().toPoint());
}

void MoreCircle::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && onReleased) onReleased();
}

// Both states are fixed for the widget's life; PeerCard::refreshCorner puts in a new mark when
// either changes. The mark lets the mouse through, so a click on it counts as a click on the card.
SelectionMark::SelectionMark(bool selected, bool anchor, QWidget* parent)
    : QWidget(parent), selected_(selected), anchor_(anchor) {
  setObjectName("selectionMark");
  setFixedSize(22, 22);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SelectionMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = QColor::fromRgba(kAccent);
  if (anchor_) {
    p.setPen(QPen(accent, 1));
    // The half-pixel inset centres the 1 wide pen on whole pixels, giving a sharp frame at the
    // edge.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(box, 3, 3);
    p.setPen(QPen(Qt::white, 2));
    // The box starts at (3, 3), so the tick runs from (6, 11) down to (9.5, 14.5) and up to (16,
    // 7.5).
    p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3, 8), box.topLeft() + QPointF(6.5, 11.5),
                              box.topLeft() + QPointF(13, 4.5)}));
  } else {
    p.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 3, 3);
  }
}

// The scope is kept by reference and must outlive the card. The callbacks may be empty; the
// handlers test them before use.
PeerCard::PeerCard(WindowScope& scope, PeerPtr peer, PeerTabIndex tab, Connect connect, MenuBuilder menu,
                   QWidget* parent)
    : QWidget(parent), scope_(scope), peer_(std::move(peer)), tab_(tab), connect_(std::move(connect)),
      menu_(std::move(menu)), flows_(scope, "peer card") {
  setObjectName("peerCard");
  setAttribute(Qt::WA_Hover);
  // Gives the menu a position even if it is opened before the more button has been pressed.
  if (QScreen* s = screen()) menuPos_ = s->geometry().topLeft();
  PeerViewValues& values = peerViewValues(scope);
  type_ = values.peerCardUiType.value();
  // The size hint depends on the type, so the parent layout must be told as well as the content
  // rebuilt. The subscription is a member and goes with the card, which the captured pointer
  // relies on.
  typeSub_ = values.peerCardUiType.listen([this](const PeerUiType& t) {
    type_ = t;
    build();
    updateGeometry();
  });
  if (auto tabs = scope.locator().tryFind<PeerTabModel>())
    QObject::connect(tabs.get(), &PeerTabModel::changed, this, [this] { refreshCorner(); });
  build();
}

QSize PeerCard::sizeHint() const {
  switch (type_) {
    case PeerUiType::grid:
      return kGridCardSize;
    case PeerUiType::tile:
      return kTileCardSize;
    case PeerUiType::list:
      break;
  }
  // A list row takes just its height from here as a value of its own; the width is the grid
  // card's, giving 220 by 45.
  return {kGridCardSize.width(), kListRowHeight};
}

// Clears both pointers before making one widget, so afterwards exactly one of them is set.
// refreshCorner reads them to learn what is on show. The returned widget has no parent until it is
// added to a layout.
QWidget* PeerCard::cornerWidget() {
  more_ = nullptr;
  mark_ = nullptr;
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  if (tabs && tabs->multiSelectionMode()) {
    mark_ = new SelectionMark(tabs->isPeerSelected(peer_->id()),
                              tabs->isShiftDown() && tabs->lastId() == peer_->id());
    return mark_;
  }
  more_ = new MoreCircle;
  more_->onPressed = [this](QPoint at) { menuPos_ = at; };
  more_->onReleased = [this] { openMenu(); };
  return more_;
}

void PeerCard::refreshCorner() {
  if (!cornerHolder_) return;
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  const bool multi = tabs && tabs->multiSelectionMode();
  // A set more_ means the button is already there, and it has no state that depends on the
  // selection.
  if (!multi && more_) return;
  // The model's signal reaches each card, so a mark that already shows the right state is left
  // alone to avoid needless replacement.
  if (multi && mark_ && mark_->selected() == tabs->isPeerSelected(peer_->id()) &&
      mark_->anchor() == (tabs->isShiftDown() && tabs->lastId() == peer_->id()))
    return;
  QLayout* l = cornerHolder_->layout();
  while (QLayoutItem* item = l->takeAt(0)) {
    // The old widget may still be running a handler that led to this change, so its deletion waits
    // for the event loop. The layout item belongs to this code once taken out and is deleted at
    // once.
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  l->addWidget(cornerWidget());
}

void PeerCard::build() {
  // Old children go first, since a widget accepts a new layout only after its old one is gone.
  // Deleting body_ also destroys the corner holder with its button or mark, hence the reset of
  // cornerHolder_; cornerWidget() resets the other two pointers.
  delete body_;
  delete border_;
  delete tags_;
  delete layout();
  cornerHolder_ = nullptr;
  const Peer& p = *peer_;
  // Remembers what this build shows, so that refreshOnline() can skip a rebuild when the state is
  // unchanged.
  shownOnline_ = p.online;
  const bool grid = type_ == PeerUiType::grid;
  const bool showNote = (tab_ == PeerTabIndex::ab || tab_ == PeerTabIndex::group) && !p.note.empty();
  const QString nameLine = peerCardNameLine(p, hideUsernameOnCard(scope_));
  setToolTip(peerCardTagsTooltip(scope_, p));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget;
  body_->setObjectName("peerCardBody");
  outer->addWidget(body_);

  cornerHolder_ = new QWidget;
  auto* cornerLayout = new QHBoxLayout(cornerHolder_);
  // The grid's bar brings its own right margin of 12; the other layouts have none there, so the
  // holder adds 4.
  cornerLayout->setContentsMargins(0, 0, grid ? 0 : 4, 0);
  cornerLayout->addWidget(cornerWidget());

  auto* title = new ElideLabel(peerCardTitle(p));
  title->setObjectName("peerCardTitle");
  auto* name = new ElideLabel(nameLine);
  name->setObjectName("peerCardName");
  // Over the name this takes the place of the card's tag tooltip. With an empty line Qt passes the
  // tooltip request up to the card.
  name->setToolTip(nameLine);
  ElideLabel* note = nullptr;
  if (showNote) {
    note = new ElideLabel(QString::fromStdString(p.note));
    note->setObjectName("peerCardNote");
    note->setToolTip(QString::fromStdString(p.note));
  }

  if (grid) {
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* area = new ColourBox(peerCardColor(p), 14, false);
    area->setObjectName("peerCardColour");
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(4, 4, 4, 0);
    areaColumn->setSpacing(0);
    auto* logo = getPlatformImage(QString::fromStdString(p.platform), 60);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    areaColumn->addWidget(logo, 0, Qt::AlignHCenter);
    QFont nf = name->font();
    nf.setPointSize(12);
    nf.setWeight(QFont::Light);
    name->setFont(nf);
    name->setAlignment(Qt::AlignHCenter);
    areaColumn->addWidget(name);
    if (note) {
      QFont f = note->font();
      f.setPointSize(10);
      note->setFont(f);
      note->setAlignment(Qt::AlignHCenter);
      note->setStyleSheet("color: rgba(255,255,255,0.7);");
      areaColumn->addWidget(note);
    }
    areaColumn->addStretch(1);
    // The stretch gives the coloured area the height that the bar leaves over.
    column->addWidget(area, 1);
    auto* bar = new QWidget;
    bar->setObjectName("peerCardBar");
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Base);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    row->addWidget(getOnline(scope_, 8, p.online));
    row->addWidget(title, 1);
    row->addWidget(cornerHolder_);
    column->addWidget(bar);
  } else {
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* block = new ColourBox(peerCardColor(p), 5, true);
    block->setObjectName("peerCardColour");
    block->setFixedWidth(42);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(6, 6, 6, 6);
    auto* logo = getPlatformImage(QString::fromStdString(p.platform), 30);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    blockLayout->addWidget(logo, 0, Qt::AlignCenter);
    if (keyMarkShown(scope_, p)) {
      // The mark is laid over the block by hand, since in the layout it would push the logo aside.
      auto* key = keyMark(6);
      key->setParent(block);
      key->move(1, 1);
    }
    row->addWidget(block);
    auto* rest = new QWidget;
    rest->setObjectName("peerCardRest");
    rest->setAutoFillBackground(true);
    rest->setBackgroundRole(QPalette::Base);
    auto* restRow = new QHBoxLayout(rest);
    restRow->setContentsMargins(10, 3, 0, 0);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto* first = new QHBoxLayout;
    first->addWidget(getOnline(scope_, 8, p.online));
    first->addWidget(title, 1);
    lines->addLayout(first);
    auto* second = new QHBoxLayout;
    QFont nf = name->font();
    nf.setPointSize(11);
    name->setFont(nf);
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.6);
    // The text colour is written into the style sheet as fixed numbers, so a new palette shows at
    // the next build. Black text gives "color: rgba(0,0,0,0.6);".
    const QString dimStyle = QString("color: rgba(%1,%2,%3,0.6);").arg(dim.red()).arg(dim.green()).arg(dim.blue());
    name->setStyleSheet(dimStyle);
    second->addWidget(name, 1);
    if (note) {
      note->setFont(nf);
      note->setStyleSheet(dimStyle);
      second->addSpacing(type_ == PeerUiType::list ? 32 : 4);
      second->addWidget(note, 1);
    }
    lines->addLayout(second);
    restRow->addLayout(lines, 1);
    restRow->addWidget(cornerHolder_, 0, Qt::AlignVCenter);
    row->addWidget(rest, 1);
  }

  if (grid && keyMarkShown(scope_, p)) {
    auto* key = keyMark(12);
    // Joining body_ after the coloured area and the bar stacks the mark above both.
    key->setParent(body_);
    key->move(12, 4);
  }
  auto* dots = new TagPainter(grid ? 4 : 3, peerCardTagColors(scope_, p), this);
  dots->setObjectName("peerCardTags");
  tags_ = dots;
  // A fresh, clear border each build, until the pointer comes in again.
  hovered_ = false;
  border_ = new HoverBorder(grid ? 16 : 5, this);
  placeOverlays();
  // The raises set the stacking order: body, then dots, then border, so the border is drawn over
  // everything else.
  tags_->raise();
  border_->raise();
}

// Must run after a build and after a resize, as no layout handles these two. In a grid card 220
// wide, dots 40 wide start at x = 220 - 12 - 40 = 168.
void PeerCard::placeOverlays() {
  if (tags_) {
    const bool grid = type_ == PeerUiType::grid;
    const int right = grid ? 12 : 10;
    tags_->move(width() - right - tags_->width(), grid ? 4 : 2);
  }
  if (border_) border_->setGeometry(rect());
}

void PeerCard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeOverlays();
}

void PeerCard::enterEvent(QEnterEvent*) {
  hovered_ = true;
  // The cast holds because build() stores nothing but a HoverBorder in border_.
  if (border_) static_cast<HoverBorder*>(border_)->setShown(true);
}

void PeerCard::leaveEvent(QEvent*) {
  hovered_ = false;
  if (border_) static_cast<HoverBorder*>(border_)->setShown(false);
}

void PeerCard::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  longPressed_ = false;
  // The handle goes with the card and stops the timer.
  longPress_ = scope_.clock().singleShot(kLongPress, [this] {
    longPressed_ = true;
    if (auto tabs = scope_.locator().tryFind<PeerTabModel>()) tabs->select(peer_);
  });
}

void PeerCard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Stopping the timer first keeps a short press from selecting a second time later on.
  longPress_.cancel();
  // The exchange comes first so that the flag is cleared even when the pointer has left the card.
  // A release after a long press, or outside the card, selects nothing.
  if (std::exchange(longPressed_, false) || !rect().contains(e->position().toPoint())) return;
  if (auto tabs = scope_.locator().tryFind<PeerTabModel>()) tabs->select(peer_);
}

void PeerCard::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  // In multi-selection mode fast clicks are meant as selection, so they never connect. The first
  // click of the pair has already gone to select by this point.
  if (tabs && tabs->multiSelectionMode()) return;
  if (connect_) connect_(this, peer_->id());
}

void PeerCard::openMenu() {
  if (!menu_) return;
  // The flow belongs to the card's scope rather than the window's, so it cannot outlast the
  // widgets it uses.
  flows_->spawn(showPeerMenu(), "peer menu");
}

QCoro::Task<> PeerCard::showPeerMenu() {
  QCoro::Task<std::vector<PopupMenuEntry*>> building = menu_(this, *flows_);
  std::vector<PopupMenuEntry*> entries = co_await building;
  if (entries.empty()) co_return;
  // Window and position are read after the wait for the entries, so they are current when the menu
  // opens. The stored point is global and is mapped into the window whose size goes with it.
  QWidget* w = window();
  const RelativeRect where = RelativeRect::fromPoint(w->mapFromGlobal(menuPos_), w->size());
  QCoro::Task<std::optional<QVariant>> shown = showMenu(this, where, std::move(entries), 8);
  co_await guardedBy(*flows_, std::move(shown));
}

QCoro::Task<> connectInPeerTab(WindowScope& scope, QWidget* context, PeerPtr peer, PeerTabIndex tab,
                               ConnectOptions kind) {
  // The connect is the window's flow: the card may go while it waits on the core.
  QPointer<QWidget> guard(context);
  std::string password;
  bool shared = false;
  if (tab == PeerTabIndex::ab) {
    Corvidex& bind = scope.get<PlatformFFI>().bind();
    if (!peer->alias.empty()) {
      const std::string stored = co_await bind.mainGetPeerOption(peer->id(), "alias");
      // The book's alias is written just when the core has none, so a name already stored on this
      // device is kept.
      if (stored.empty()) co_await bind.mainSetPeerAlias(peer->id(), peer->alias);
    }
    if (auto books = scope.locator().tryFind<AbModel>(); books && !books->current().isPersonal()) {
      // The peer's own password comes before the book's default. With an empty peer password and a
      // default of "x", "x" is used and marked as shared; with neither, both values stay at their
      // defaults.
      if (!peer->password.empty()) {
        password = peer->password;
        shared = true;
      } else if (auto fallback = books->getdefaultSharedPassword(); fallback && !fallback->empty()) {
        password = *fallback;
        shared = true;
      }
    }
  }
  ConnectOptions options = kind;
  // Both fields are overwritten on each path, so a password passed in through kind does not
  // survive, not even on other tabs.
  options.password = password;
  options.isSharedPassword = shared;
  // The guard is read at the last moment: it yields null if the context widget was destroyed
  // during the waits above.
  QCoro::Task<> handOn = connect(scope, peer->id(), std::move(options), guard.data());
  co_await handOn;
}

}  // namespace zr
