/*
 * Draws the drop-down of peers under an ID field and builds widgets only for what can be seen.
 * setOptions throws the popup's old content away and puts in either a spinner or a scroll area
 * around a tile list. That list is as tall as all its options together, but on each scroll and
 * resize it makes tiles only for the rows in the viewport. A click on a tile passes its peer to
 * the function given to setOptions. The row height and autocompleteMaxHeight must fit together,
 * since both decide which rows count as visible.
 */
#include "home/autocomplete_view.h"

#include "peers/account_hooks.h"
#include "home/all_peers_loader.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "home/home_widgets.h"
#include "foundation/ui/images.h"
#include "foundation/util/helpers.h"
#include "foundation/util/id_format.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

constexpr int kTileHeight = 42;

QLabel* smallGrey(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setPixelSize(11);
  l->setFont(f);
  l->setStyleSheet("color: grey;");
  return l;
}

// A text cut with an ellipsis at the label's width.
class ElidedLabel : public QLabel {
public:
  // Takes text, font and style sheet from the base label and then deletes it, so the caller must
  // hand over a heap label that it neither uses afterwards nor has placed in a layout.
  explicit ElidedLabel(QLabel* base) : full_(base->text()) {
    setTextFormat(Qt::PlainText);
    setFont(base->font());
    setStyleSheet(base->styleSheet());
    setMinimumWidth(10);
    // An ignored width hint lets the layout squeeze the label below its text's width; otherwise a
    // long name would push the row wider instead of being cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    delete base;
    setText(full_);
  }
  const QString& full() const { return full_; }

protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Cuts from full_ and not from the text on show, so that a label that grows again gets its
    // lost letters back.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

private:
  QString full_;
};

// A circular progress indicator, drawn still.
class Spinner : public QWidget {
public:
  Spinner() { setFixedSize(24, 24); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().highlight().color(), 3));
    // Angles count in sixteenths of a degree and negative spans run clockwise: the arc starts at
    // twelve o'clock and covers three quarters of the circle, ending at nine.
    p.drawArc(QRectF(3, 3, 18, 18), 90 * 16, -270 * 16);
  }
};

}  // namespace

// No options give 0 and two give 100; five would give 250 and are held at 200, from where the list
// scrolls.
int autocompleteMaxHeight(size_t n) {
  int h = 50 * static_cast<int>(n);
  if (n == 1) h = 52;
  if (n == 3) h = 146;
  if (n == 4) h = 193;
  return std::clamp(h, 0, 200);
}

QWidget* getOnline(WindowScope& scope, int rightPadding, bool online) {
  auto* dot = new DotWidget(6, QColor::fromRgba(online ? 0xFF00A000 : 0xFFF5853B), QMargins(0, 4, rightPadding, 4));
  dot->setObjectName(online ? "online" : "offline");
  dot->setToolTip(translateUi(scope, online ? "Online" : "Offline"));
  dot->setToolTipDuration(-1);
  return dot;
}

TagPainter::TagPainter(int radius, std::vector<QColor> colors, QWidget* parent)
    : QWidget(parent), radius_(radius), colors_(std::move(colors)) {
  // Kept last tag first, so that painting leftwards puts the first tag leftmost.
  std::reverse(colors_.begin(), colors_.end());
  const int n = static_cast<int>(colors_.size());
  // Each dot takes r + 1 and the leftmost needs another r on its left: four dots of radius 3 make
  // 4 * 4 + 3 = 19 wide and 6 high. Without tags the widget has no width.
  setFixedSize(n == 0 ? 0 : n * (radius_ + 1) + radius_, radius_ * 2);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TagPainter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The origin is the right end of the row; each dot sits r + 1 left of the one before,
  // and all but the leftmost leave out what the dot to their left covers.
  const double r = radius_;
  p.translate(width(), 0);
  double x = 0;
  for (size_t i = 0; i < colors_.size(); ++i) {
    // x is the centre of the dot. With radius 3 the first centre lies at -4 and its dot spans -7
    // to -1; the next centre lies at -8.
    x -= r + 1;
    const QRectF own(x - r, 0, 2 * r, 2 * r);
    QPainterPath path;
    if (i + 1 == colors_.size()) {
      path.addEllipse(own);
    } else {
      const QRectF left = own.translated(-r, 0);
      // Builds a crescent from two circle segments that share the chord at half a radius left of
      // the dot's centre. The first is the dot's part right of that chord, the second the part of
      // the left circle that reaches over it. The second lies inside the first, so the odd-even
      // rule leaves it unfilled.
      path.setFillRule(Qt::OddEvenFill);
      path.arcMoveTo(own, -240);
      path.arcTo(own, -240, -240);
      path.closeSubpath();
      path.arcMoveTo(left, -300);
      path.arcTo(left, -300, -120);
      path.closeSubpath();
    }
    p.fillPath(path, colors_[i]);
  }
}

// The peer must not be null, as it is read at once. Everything shown is taken from it here, so a
// later change of its online mark needs a new tile.
AutocompletePeerTile::AutocompletePeerTile(WindowScope& scope, std::function<void()> onSelect, PeerPtr peer,
                                           QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), peer_(std::move(peer)) {
  setObjectName(QString::fromStdString("autocomplete-" + peer_->id()));
  setFixedHeight(kTileHeight);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  const QString id = QString::fromStdString(peer_->id());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* square = new QWidget;
  square->setObjectName("platformSquare");
  square->setFixedSize(kTileHeight, kTileHeight);
  square->setAttribute(Qt::WA_StyledBackground);
  const QColor color = str2color(id + QString::fromStdString(peer_->platform), 0x7F);
  // The selector names the square itself, so the background and the rounded corners are not
  // inherited by the platform image inside it.
  square->setStyleSheet(QString("QWidget#platformSquare{background: %1; border-radius: 4px;}").arg(color.name(QColor::HexArgb)));
  auto* squareLayout = new QVBoxLayout(square);
  squareLayout->setContentsMargins(6, 6, 6, 6);
  squareLayout->addWidget(getPlatformImage(QString::fromStdString(peer_->platform), 30), 0, Qt::AlignCenter);
  row->addWidget(square);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 2, 4, 2);
  column->setSpacing(0);
  auto* first = new QHBoxLayout;
  first->setSpacing(0);
  first->addWidget(getOnline(scope, 8, peer_->online));
  // Without an alias the formatted ID stands as the name and id_ stays null; with one, the
  // unformatted ID follows in brackets.
  auto* nameBase = new QLabel(peer_->alias.empty() ? formatID(id) : QString::fromStdString(peer_->alias));
  name_ = new ElidedLabel(nameBase);
  name_->setObjectName("tileName");
  first->addWidget(name_, 1);
  if (!peer_->alias.empty()) {
    id_ = new ElidedLabel(smallGrey("(" + id + ")"));
    id_->setObjectName("tileId");
    first->addWidget(id_, 1);
  }
  column->addLayout(first);
  QString userHost = QString::fromStdString(peer_->username);
  // The separator needs both parts: "ann" and "pc" give "ann@pc", while a host name alone gives
  // just "pc".
  if (!peer_->username.empty() && !peer_->hostname.empty()) userHost += "@";
  userHost += QString::fromStdString(peer_->hostname);
  userHost_ = new ElidedLabel(smallGrey(userHost));
  userHost_->setObjectName("tileUserHost");
  column->addWidget(userHost_);
  row->addLayout(column, 1);

  std::vector<QColor> colors;
  QStringList names;
  auto books = scope.locator().tryFind<AddressBooks>();
  if (peer_->tags.is_array())
    for (const auto& t : peer_->tags) {
      if (!t.is_string()) continue;
      const std::string tag = t.get<std::string>();
      names << QString::fromStdString(tag);
      // The cap holds for the dots only: with 30 tags the tile paints 25 dots, yet its tooltip
      // names all 30.
      if (static_cast<int>(colors.size()) < kMaxTagColors)
        colors.push_back(QColor::fromRgba(books ? books->getCurrentAbTagColor(tag) : str2color2(tag)));
    }
  if (!colors.empty()) {
    tags_ = new TagPainter(3, colors, this);
    tags_->setObjectName("tilesTags");
  }
  setToolTip(names.isEmpty() ? QString() : translateUi(scope, "Tags") + ": " + names.join(", "));
}

// The cast holds because the constructor stores only ElidedLabel objects in these fields. The
// label's own text() may be the shortened one, so the full text is asked for.
QString AutocompletePeerTile::nameText() const { return static_cast<ElidedLabel*>(name_)->full(); }
QString AutocompletePeerTile::idText() const { return id_ ? static_cast<ElidedLabel*>(id_)->full() : QString(); }
QString AutocompletePeerTile::userHostText() const { return static_cast<ElidedLabel*>(userHost_)->full(); }

void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the tile does not count, so a press can be taken back by dragging away.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onSelect_) onSelect_();
}

void AutocompletePeerTile::paintEvent(QPaintEvent*) {
  // The dots belong to no layout and float over the text; their place depends on the tile's
  // current width, so it is set again at each paint.
  if (tags_) tags_->move(width() - tags_->width() - 4, 4);
  if (!hovered_) return;
  QPainter p(this);
  p.fillRect(rect(), palette().midlight());
}

void AutocompletePeerTile::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}
void AutocompletePeerTile::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

AutocompletePopup::AutocompletePopup(WindowScope& scope, QWidget* parent) : QFrame(parent), scope_(scope) {
  setObjectName("autocompletePopup");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 2);
  setGraphicsEffect(shadow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  hide();
}

AutocompleteTileList::AutocompleteTileList(WindowScope& scope, PeerList options,
                                           std::function<void(const PeerPtr&)> choose, QScrollArea* area)
    : scope_(scope), options_(std::move(options)), choose_(std::move(choose)), area_(area) {
  setObjectName("autocompleteRows");
  // The list has the full height of all options, so the scroll bar covers rows that have no tile
  // yet: 100 options make 4200 pixels.
  setFixedHeight(kTileHeight * static_cast<int>(options_.size()));
  connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, &AutocompleteTileList::layoutRows);
  // The rows in sight follow the viewport's height too, which settles only once the popup is laid out.
  area_->viewport()->installEventFilter(this);
}

bool AutocompleteTileList::eventFilter(QObject* watched, QEvent* e) {
  if (watched == area_->viewport() && e->type() == QEvent::Resize) layoutRows();
  return QWidget::eventFilter(watched, e);
}

// The map is keyed by row number and iterates in ascending order, which gives the order from top
// to bottom.
std::vector<AutocompletePeerTile*> AutocompleteTileList::tiles() const {
  std::vector<AutocompletePeerTile*> out;
  for (const auto& [row, tile] : rows_) out.push_back(tile);
  return out;
}

void AutocompleteTileList::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutRows();
}

void AutocompleteTileList::layoutRows() {
  // Needed before the arithmetic below: with no options, size() - 1 would wrap around and the
  // clamp would get an upper bound of 0 under a lower one of 42.
  if (options_.empty()) return;
  const int top = area_->verticalScrollBar()->value();
  // Never more than the popup's height, whatever the viewport says before it is laid out.
  const int seen = std::clamp(area_->viewport()->height(), kTileHeight, autocompleteMaxHeight(options_.size()));
  const size_t first = static_cast<size_t>(std::max(0, top / kTileHeight));
  // Scrolled to 100 with 200 pixels in sight, first is 100 / 42 = 2 and last is 299 / 42 = 7, so
  // rows cut at either edge get a tile too.
  const size_t last = std::min(options_.size() - 1, static_cast<size_t>((top + seen - 1) / kTileHeight));
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it->first < first || it->first > last) {
      // Deletion waits for the event loop, so the tile is hidden at once to keep it from showing
      // until then.
      it->second->deleteLater();
      it->second->hide();
      it = rows_.erase(it);
    } else {
      it->second->setGeometry(0, static_cast<int>(it->first) * kTileHeight, width(), kTileHeight);
      ++it;
    }
  }
  for (size_t row = first; row <= last; ++row) {
    if (rows_.count(row)) continue;
    PeerPtr peer = options_[row];
    auto choose = choose_;
    // The callback holds its own copies of the function and the peer, so it does not reach back
    // into the list's fields.
    auto* tile = new AutocompletePeerTile(scope_, [choose, peer] { choose(peer); }, peer, this);
    tile->setGeometry(0, static_cast<int>(row) * kTileHeight, width(), kTileHeight);
    tile->show();
    rows_[row] = tile;
  }
}

std::vector<AutocompletePeerTile*> AutocompletePopup::tiles() const {
  return rows_ ? rows_->tiles() : std::vector<AutocompletePeerTile*>();
}

void AutocompletePopup::setOptions(const AllPeersLoader& loader, const PeerList& options,
                                   std::function<void(const PeerPtr&)> choose) {
  setOptions(loader.peers().empty() && !loader.isPeersLoaded(), options, std::move(choose));
}

void AutocompletePopup::setOptions(bool loading, const PeerList& options, std::function<void(const PeerPtr&)> choose) {
  // area_ and rows_ point into content_, so all three are reset together.
  if (content_) {
    layout()->removeWidget(content_);
    content_->hide();
    // A rebuild can start from the click handler of a tile in this very content; deleting it at
    // once would destroy the tile while its handler still runs.
    content_->deleteLater();
    content_ = nullptr;
    area_ = nullptr;
    rows_ = nullptr;
  }
  const int maxHeight = autocompleteMaxHeight(options.size());
  loading_ = loading;
  if (loading_) {
    auto* box = new QWidget;
    box->setObjectName("autocompleteLoading");
    auto* l = new QVBoxLayout(box);
    l->addWidget(new Spinner, 0, Qt::AlignCenter);
    content_ = box;
    // A single option allows 52, so the spinner's box is 52 high then; 80 is reached from two
    // options on.
    setFixedSize(kAutocompleteMaxWidth, std::min(80, maxHeight));
  } else {
    area_ = new QScrollArea;
    area_->setObjectName("autocompleteList");
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list takes the viewport's width, while its own fixed height stays and makes the area
    // scroll.
    area_->setWidgetResizable(true);
    rows_ = new AutocompleteTileList(scope_, options, std::move(choose), area_);
    area_->setWidget(rows_);
    content_ = area_;
    setFixedSize(kAutocompleteMaxWidth, maxHeight);
  }
  layout()->addWidget(content_);
  // Builds the first tiles right away; the viewport's later resizes correct the range.
  if (rows_) rows_->layoutRows();
}

}  // namespace zr
