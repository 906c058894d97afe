/*
 * Shows the fleet's computers as sortable headings over a scrolled list of rows, and paints the
 * platform marks and status cells itself. The records stay in the order they were given: a rebuild
 * sorts indexes into order_, and a row is built for each index. New data, a heading click and a
 * change of layout all end in that rebuild, which asks the caller's callbacks again. The name
 * cells carry their record's index as a property, by which the event filter finds the record on a
 * double-click. Headings and rows both depend on narrow_, showGroups_ and groupWidth_, so a change
 * of these must rebuild both or the columns drift apart.
 */
#include "workspace/computer_list.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

const QColor kMarkBlue(0x1f, 0x6f, 0xd1);

// Values that are not text are shown as their JSON, so a numeric id 42 becomes "42". Null and
// missing both give an empty text.
QString textOf(const Json& d, const char* key) {
  if (!d.is_object() || !d.contains(key)) return {};
  const Json& v = d[key];
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return {};
  return QString::fromStdString(v.dump());
}

// Missing, negative and non-finite values all become 0. That also keeps NaN out of the sort, where
// it would break the ordering that the comparison must provide.
double positive(const Json& d, const char* key) {
  if (!d.is_object() || !d.contains(key) || !d[key].is_number()) return 0;
  const double v = d[key].get<double>();
  return std::isfinite(v) && v > 0 ? v : 0;
}

// One line, cut with an ellipsis, the full text in the tooltip.
class ElidedLabel : public QLabel {
public:
  ElidedLabel(const QString& text, bool semiBold) : QLabel(text) {
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    setMinimumWidth(10);
    // The size hint of a long text is ignored, so the layout's stretch decides the width and not
    // the longest name.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (semiBold) {
      QFont f = font();
      f.setWeight(QFont::DemiBold);
      setFont(f);
    }
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // Cut while painting, so the visible part follows the column's width and text() keeps the full
    // value.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }
};

// A small dot and the status text.
class StatusCell : public QWidget {
public:
  StatusCell(const QString& status, QColor dot) : status_(status), dot_(dot) {
    setObjectName("computer-status");
    setToolTip(status);
    // The same 76 as the Status heading in the wide layout; change both together.
    setFixedWidth(76);
  }
  QString status_;
  QColor dot_;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dot_);
    // The dot is 8 wide and reaches from 1 to 9. The text starts at 14, which leaves it 62 of the
    // 76 pixels.
    p.drawEllipse(QPointF(5, height() / 2.0), 4, 4);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(14, 0, width() - 14, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(status_, Qt::ElideRight, width() - 14));
  }
};

// The result has no parent yet; the row's layout takes it over. Each variant is 30 by 30, so the
// names beside the marks line up.
QWidget* platformMark(const Json& device) {
  // Blanks and case do not matter here: " Windows " is taken as windows.
  const QString platform = textOf(device, "platform").trimmed().toLower();
  if (platform == "windows") {
    // Only a text is accepted as a version. A number leaves it none, and the icon then says that
    // the version is not yet reported.
    std::optional<QString> version;
    if (device.contains("windowsVersion") && device["windowsVersion"].is_string())
      version = QString::fromStdString(device["windowsVersion"].get<std::string>());
    return new ZantorRemoteWindowsIcon(version);
  }
  auto* mark = new QLabel;
  mark->setFixedSize(30, 30);
  mark->setAlignment(Qt::AlignCenter);
  QString asset;
  QString name;
  if (platform == "linux" || platform == "ubuntu") {
    asset = ":/assets/linux.svg";
    name = "Linux";
  } else if (platform == "darwin") {
    asset = ":/assets/mac.svg";
    name = "macOS";
  }
  if (!asset.isEmpty()) {
    // All marks in the same blue: the image is used as a mask.
    QPixmap img = QIcon(asset).pixmap(21, 21);
    QPixmap tinted(img.size());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawPixmap(0, 0, img);
    // SourceIn paints the blue only where the image has already left alpha, so soft edges stay
    // soft. The image must therefore be drawn before the fill.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), kMarkBlue);
    // Painting must have ended before the label takes its copy of the pixmap.
    p.end();
    mark->setPixmap(tinted);
    mark->setAccessibleName(name);
  } else {
    // A generic computer outline.
    QPixmap outline(21, 21);
    outline.fill(Qt::transparent);
    QPainter p(&outline);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kMarkBlue, 1.6));
    // The screen's lower edge lies at 3 + 11 = 14, where the stand begins; it runs down to the
    // foot at 18.
    p.drawRoundedRect(QRectF(2, 3, 17, 11), 1.5, 1.5);
    p.drawLine(QPointF(7, 18), QPointF(14, 18));
    p.drawLine(QPointF(10.5, 14), QPointF(10.5, 18));
    p.end();
    mark->setPixmap(outline);
    mark->setAccessibleName("Computer");
  }
  return mark;
}

}  // namespace

QString computerStatus(const Json& device, bool online) {
  // An update hides a pause, and both hide the online state: a paused computer with a Host update
  // reads "Updating".
  if (device.is_object() && device.contains("hostUpdate") && !device["hostUpdate"].is_null()) return "Updating";
  if (device.is_object() && device.contains("paused") && device["paused"] == true) return "Paused";
  return online ? "Online" : "Offline";
}

double computerRecency(const Json& device) {
  // The later of the two times counts, so a computer that never connected is placed by its
  // enrolment. With neither time it gets 0 and comes last in the default order.
  return std::max(positive(device, "enrolledAt"), positive(device, "lastConnectedAt"));
}

// Returns indexes into devices and leaves the records where they are. Without a key the newest
// come first, "status" sorts by the shown status text, and another key sorts by that field without
// regard to case. Something that is not an array gives an empty order.
std::vector<std::size_t> sortedComputers(const Json& devices, const std::function<bool(const Json&)>& isOnline,
                                         const std::optional<std::string>& key, bool descending) {
  struct Entry {
    std::size_t index;
    double recency;
    std::u16string primary;
    std::u16string name;
    std::u16string id;
  };
  std::vector<Entry> entries;
  if (!devices.is_array()) return {};
  entries.reserve(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Json& d = devices[i];
    // The texts are converted once per record here, not again in each comparison.
    Entry e{i, computerRecency(d), {}, textOf(d, "siteName").toLower().toStdU16String(),
            textOf(d, "id").toStdU16String()};
    // Without an isOnline callback a computer counts as offline.
    if (key == "status")
      e.primary = computerStatus(d, isOnline && isOnline(d)).toStdU16String();
    else if (key)
      e.primary = textOf(d, key->c_str()).toLower().toStdU16String();
    entries.push_back(std::move(e));
  }
  // Texts compare by their UTF-16 code units.
  auto less = [&key](const Entry& a, const Entry& b) {
    if (!key) {
      // Larger first, unlike the text keys. A computer enrolled at 100 and connected at 300 counts
      // as 300 and stands before one at 200; equal times fall through to the name and then the id.
      if (a.recency != b.recency) return a.recency > b.recency;
    } else if (a.primary != b.primary) {
      // Digits are compared as characters, so "pc10" comes before "pc9".
      return a.primary < b.primary;
    }
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  };
  std::stable_sort(entries.begin(), entries.end(), less);
  // Reversing the finished order also turns the tie-breaks round. By status the order becomes
  // Updating, Paused, Online, Offline, with the names inside each group running backwards.
  if (descending) std::reverse(entries.begin(), entries.end());
  std::vector<std::size_t> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(e.index);
  return order;
}

ZantorRemoteWindowsIcon::ZantorRemoteWindowsIcon(std::optional<QString> version, QWidget* parent)
    : QWidget(parent), version_(std::move(version)) {
  setFixedSize(30, 30);
  setToolTip(label());
  setAccessibleName(label());
  if (!badge().isEmpty()) {
    // The badge as its own element, so that it can be found and read.
    auto* b = new QWidget(this);
    b->setObjectName("windows-version-badge");
    b->setAccessibleName(badge());
    // Set into the lower right corner: "8.1" is 21 wide and so starts at 9, with its top at 17.
    // The child shows nothing itself; paintEvent of the icon draws the visible badge there.
    b->setGeometry(30 - badgeWidth(), 30 - 13, badgeWidth(), 13);
    // Lets the mouse through to the icon, whose tooltip would otherwise be interrupted at the
    // badge.
    b->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
}

// Only the listed versions get a badge. "server" has none, and label() deals with it separately.
QString ZantorRemoteWindowsIcon::badge() const {
  if (!version_) return {};
  static constexpr const char* kKnown[] = {"7", "8", "8.1", "10", "11"};
  for (const char* k : kKnown)
    if (*version_ == k) return *version_;
  return {};
}

QString ZantorRemoteWindowsIcon::label() const {
  const QString b = badge();
  if (!b.isEmpty()) return "Windows " + b;
  if (version_ && *version_ == "server") return "Windows Server";
  // Also reached by a version that is set but not listed, such as "12".
  return QString::fromUtf8("Windows \u2014 version not yet reported");
}

int ZantorRemoteWindowsIcon::badgeWidth() const {
  const qsizetype n = badge().size();
  // The width goes by the number of characters: "7" takes 13, "10" takes 17 and "8.1" takes 21.
  // Painting and the badge child both use it, so they stay in step.
  return n == 0 ? 0 : n == 1 ? 13 : n == 2 ? 17 : 21;
}

void ZantorRemoteWindowsIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Four panes in a 25 by 25 square, drawn at 1 from the top.
  static constexpr double kPanes[4][8] = {
      {0, 4.5, 10.5, 3.0, 10.5, 11.7, 0, 11.7},
      {12.0, 2.8, 25.0, 0.5, 25.0, 11.7, 12.0, 11.7},
      {0, 13.2, 10.5, 13.2, 10.5, 22.0, 0, 20.5},
      {12.0, 13.2, 25.0, 13.2, 25.0, 24.5, 12.0, 22.2},
  };
  p.setPen(Qt::NoPen);
  p.setBrush(kMarkBlue);
  for (const auto& pane : kPanes) {
    QPolygonF poly;
    // A pane is four corners stored as x, y pairs, hence the step of two. The added 1 moves the
    // drawing down: the first corner (0, 4.5) is painted at (0, 5.5).
    for (int i = 0; i < 8; i += 2) poly << QPointF(pane[i], 1 + pane[i + 1]);
    p.drawPolygon(poly);
  }
  const QString b = badge();
  if (b.isEmpty()) return;
  // The half pixel puts the one-pixel outline on pixel centres, which keeps it sharp. For "7" the
  // box runs from 17.5 to 29.5 in both directions and so stays inside the 30 pixels.
  const QRectF box(30 - badgeWidth() + 0.5, 30 - 13 + 0.5, badgeWidth() - 1, 12);
  p.setPen(QPen(kMarkBlue, 1));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRoundedRect(box, 3, 3);
  QFont f = font();
  f.setBold(true);
  // Only the starting size. The loop takes off half a point at a time until the text leaves 2
  // pixels of the box free: "10" has 14 of 16 to fill. It stops at 4 points, so it ends even if
  // nothing fits.
  f.setPointSizeF(9.5);
  // Shrunk to fit the box, whatever the system's text size.
  while (QFontMetricsF(f).horizontalAdvance(b) > box.width() - 2 && f.pointSizeF() > 4)
    f.setPointSizeF(f.pointSizeF() - 0.5);
  p.setFont(f);
  p.setPen(kMarkBlue);
  p.drawText(box, Qt::AlignCenter, b);
}

ZantorRemoteBrand::ZantorRemoteBrand(int size, QWidget* parent) : QLabel(parent) {
  setObjectName("zantorremote-brand");
  setFixedSize(size, size);
  setPixmap(QIcon(":/assets/icon.png").pixmap(size, size));
  // An icon may return a smaller pixmap than was asked for; scaling fills the fixed square all the
  // same.
  setScaledContents(true);
  setAccessibleName("ZantorRemote");
}

ZantorRemoteComputerList::ZantorRemoteComputerList(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame;
  frame->setObjectName("computer-list-frame");
  frame->setStyleSheet("#computer-list-frame { border: 1px solid palette(mid); border-radius: 8px; }");
  outer->addWidget(frame);
  auto* v = new QVBoxLayout(frame);
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);
  headings_ = new QWidget;
  headings_->setObjectName("computer-list-headings");
  v->addWidget(headings_);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  v->addWidget(divider);
  body_ = new QStackedWidget;
  empty_ = new QLabel;
  empty_->setObjectName("computer-list-empty");
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  body_->addWidget(empty_);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("computer-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  // Always shown, so the rows keep their width whether or not they overflow, and the headings can
  // reserve a constant margin for the bar.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new QWidget;
  rowLayout_ = new QVBoxLayout(rows_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(0);
  // The stretch stays the last item for good: it pushes a short list to the top, and rebuildRows
  // inserts before it and never takes it away.
  rowLayout_->addStretch();
  scroll_->setWidget(rows_);
  body_->addWidget(scroll_);
  v->addWidget(body_, 1);
  // Must follow the creation of scroll_, since the headings read the width of its scroll bar.
  rebuildHeadings();
  rebuildRows();
}

void ZantorRemoteComputerList::setDevices(const Json& devices, const QString& emptyMessage, bool showGroups,
                                          int sortReset) {
  // devices_ is kept an array whatever comes in, so the indexing elsewhere needs no check of its
  // type.
  devices_ = devices.is_array() ? devices : Json::array();
  emptyMessage_ = emptyMessage;
  const bool columnsChanged = showGroups != showGroups_;
  showGroups_ = showGroups;
  // Only a change of the number matters. Calls with 3, 3 and 4 keep the user's sort over the
  // second and drop it at the third, back to the newest first.
  if (sortReset != sortReset_) {
    sortReset_ = sortReset;
    sort_.reset();
    descending_ = false;
  }
  // New buttons are needed only when the group column comes or goes. Otherwise new labels do,
  // because the sort may just have been reset.
  if (columnsChanged) rebuildHeadings();
  else labelHeadings();
  rebuildRows();
}

// For a change in what the callbacks answer, such as a computer going online, while the records
// stay the same.
void ZantorRemoteComputerList::redraw() { rebuildRows(); }

QStringList ZantorRemoteComputerList::shownIds() const {
  QStringList ids;
  // The indexes fit devices_ because setDevices rebuilds order_ before it returns.
  for (std::size_t i : order_) ids << textOf(devices_[i], "id");
  return ids;
}

void ZantorRemoteComputerList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool narrow = event->size().width() < kComputerListNarrowWidth;
  // The group column's width follows the list's width in the wide layout.
  const int groupWidth = std::clamp(event->size().width() * 14 / 100, 76, 120);
  // Most resize steps change nothing here, so the rows are not rebuilt for each pixel of a drag.
  // The group width counts only where it is used: a list 700 wide gives 98, and the limits 76 and
  // 120 hold at the ends.
  if (narrow != narrow_ || (!narrow && showGroups_ && groupWidth != groupWidth_)) {
    narrow_ = narrow;
    groupWidth_ = groupWidth;
    rebuildHeadings();
    rebuildRows();
  }
}

void ZantorRemoteComputerList::clickHeading(const std::string& key) {
  // A second click on the same heading turns the order round, while another heading starts
  // ascending. Clicks do not lead back to the default order; only a new sortReset does.
  if (sort_ == key) {
    descending_ = !descending_;
  } else {
    sort_ = key;
    descending_ = false;
  }
  // Labels are enough, since the columns have not changed, and the clicked button stays in place
  // during its own signal.
  labelHeadings();
  rebuildRows();
  // Must come last, because rebuildRows puts the old scroll position back.
  scroll_->verticalScrollBar()->setValue(0);
}

void ZantorRemoteComputerList::rebuildHeadings() {
  // A widget holds one layout at a time, so the old one must go before the new one is made. The
  // buttons belong to headings_ and outlive it.
  delete headings_->layout();
  headingButtons_.clear();
  for (QObject* o : headings_->children())
    if (auto* w = qobject_cast<QWidget*>(o)) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
  auto* h = new QHBoxLayout(headings_);
  // The rows lose the scroll bar's width inside the scroll area; adding it to the right margin
  // keeps the headings over their columns.
  h->setContentsMargins(8, 0, 8 + scroll_->verticalScrollBar()->sizeHint().width(), 0);
  h->setSpacing(6);
  const int groupWidth = groupWidth_;
  auto heading = [&](const char* text, const std::string& key, int stretch, int fixed) {
    auto* b = new QPushButton;
    b->setObjectName(QString::fromStdString("sort-" + key));
    b->setFlat(true);
    b->setMinimumHeight(44);
    // Flush with the cells below.
    b->setStyleSheet(
        "QPushButton { text-align: left; padding: 0; border: none; background: transparent; color: palette(window-text); }");
    QFont f = b->font();
    f.setWeight(QFont::DemiBold);
    f.setPointSizeF(f.pointSizeF() * 0.9);
    b->setFont(f);
    // The visible text also carries an arrow, so the bare heading and its key are stored for
    // labelHeadings.
    b->setProperty("zrHeading", QString(text));
    b->setProperty("zrKey", QString::fromStdString(key));
    // A fixed width of 0 means a share of the free space by stretch, and the text's own width must
    // then not count.
    b->setSizePolicy(fixed ? QSizePolicy::Fixed : QSizePolicy::Ignored, QSizePolicy::Fixed);
    if (fixed) b->setFixedWidth(fixed);
    connect(b, &QPushButton::clicked, this, [this, key] { clickHeading(key); });
    headingButtons_.push_back(b);
    h->addWidget(b, stretch);
  };
  // Narrow rows have two lines, so these headings cannot stand over their cells and just divide
  // the width.
  if (narrow_) {
    heading("Name", "siteName", 1, 0);
    if (showGroups_) heading("Group", "groupName", 1, 0);
    heading("Computer Name", "pcName", 2, 0);
    heading("Status", "status", 1, 0);
  } else {
    // The spacing stands over the platform mark, as the 128 at the end stands over the action
    // slot. These numbers and the stretches 5 and 4 are repeated in makeRow and must match.
    h->addSpacing(30);
    heading("Name", "siteName", 5, 0);
    if (showGroups_) heading("Group", "groupName", 0, groupWidth);
    heading("Computer Name", "pcName", 4, 0);
    heading("Status", "status", 0, 76);
    h->addSpacing(128);
  }
  labelHeadings();
}

void ZantorRemoteComputerList::labelHeadings() {
  for (QPushButton* b : headingButtons_) {
    const QString text = b->property("zrHeading").toString();
    // In the default order sort_ is none, so no heading is current and all show the double arrow.
    const bool current = sort_ && QString::fromStdString(*sort_) == b->property("zrKey").toString();
    const QString arrow = !current ? QString::fromUtf8("\u2195") : descending_ ? QString::fromUtf8("\u2193")
                                                                               : QString::fromUtf8("\u2191");
    b->setText(text + " " + arrow);
    // The arrow tells the present order, the tooltip what the next click does. Only the current
    // ascending heading turns to Z–A; a descending one goes back to A–Z, as clickHeading does.
    const bool nextIsZa = current && !descending_;
    b->setToolTip("Sort " + text + " " + (nextIsZa ? QString::fromUtf8("Z\u2013A") : QString::fromUtf8("A\u2013Z")));
  }
}

void ZantorRemoteComputerList::rebuildRows() {
  // Read before the rows go, since an emptied list would lose it, and put back at the end so that
  // a refresh keeps the reader's place.
  const int scrollAt = scroll_->verticalScrollBar()->value();
  // Rows go on the next turn: this may run inside one of their own events.
  while (rowLayout_->count() > 1) {
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately:
    // the item at once, the widget later.
    QLayoutItem* item = rowLayout_->takeAt(0);
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  order_ = sortedComputers(devices_, options_.isOnline, sort_, descending_);
  if (order_.empty()) {
    empty_->setText(emptyMessage_);
    body_->setCurrentWidget(empty_);
    return;
  }
  body_->setCurrentWidget(scroll_);
  int index = 0;
  for (std::size_t i : order_) {
    // index is the place on the screen, always before the stretch, and i is the record's place in
    // devices_. After a sort they differ, and makeRow needs both.
    rowLayout_->insertWidget(index, makeRow(devices_[i], i, index));
    ++index;
  }
  scroll_->verticalScrollBar()->setValue(scrollAt);
}

QWidget* ZantorRemoteComputerList::makeRow(const Json& device, std::size_t record, int index) {
  auto* row = new QWidget;
  row->setObjectName("computer-" + textOf(device, "id"));
  // A plain child widget does not paint its background unless told to; without this the stripes
  // would not show.
  row->setAutoFillBackground(true);
  QPalette pal = row->palette();
  pal.setColor(QPalette::Window, index % 2 ? pal.color(QPalette::AlternateBase) : pal.color(QPalette::Base));
  row->setPalette(pal);
  row->setFixedHeight(narrow_ ? 84 : 50);
  const bool online = options_.isOnline && options_.isOnline(device);
  const QString status = computerStatus(device, online);
  const bool paused = device.contains("paused") && device["paused"] == true;
  // The dot has its own order: paused comes first and a Host update is not looked at. An online
  // computer under update reads "Updating" beside a green dot.
  const QColor dot = paused ? QColor(0xf5, 0x8b, 0x1f) : online ? QColor(0x22, 0xa5, 0x5b) : QColor(0x9e, 0x9e, 0x9e);
  // A missing or null group shows a dash, while an empty text stays empty.
  const QString groupName = device.contains("groupName") && !device["groupName"].is_null()
                                ? textOf(device, "groupName")
                                : QString::fromUtf8("\u2014");
  auto* name = new ElidedLabel(textOf(device, "siteName"), true);
  name->setObjectName("computer-name");
  auto* pc = new ElidedLabel(textOf(device, "pcName"), false);
  pc->setObjectName("computer-pc-name");
  // With groups hidden no label is made, so the later steps test for null.
  auto* group = showGroups_ ? new ElidedLabel(groupName, false) : nullptr;
  if (group) group->setObjectName("computer-group");
  auto* statusCell = new StatusCell(status, dot);
  auto* slot = new QWidget;
  // The slot keeps its width even when the caller supplies no actions, so the status cells stay in
  // one column.
  slot->setFixedWidth(128);
  auto* slotLayout = new QHBoxLayout(slot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  if (options_.actions)
    if (QWidget* a = options_.actions(device)) slotLayout->addWidget(a);
  // Over the cells that act on a double-click the pointer is a hand exactly while they act.
  const bool connects = options_.connectionAction && options_.connectionAction(device);
  const bool edits = options_.groupsAction && options_.groupsAction(device);
  for (QWidget* cell : {static_cast<QWidget*>(name), static_cast<QWidget*>(pc)}) {
    cell->setProperty("zrCell", "connect");
    cell->setProperty("zrRecord", static_cast<qulonglong>(record));
    cell->setCursor(connects ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Installed even when there is no action now, because the answer may be different by the time
    // of the double-click.
    cell->installEventFilter(this);
  }
  if (group) {
    group->setProperty("zrCell", "groups");
    group->setProperty("zrRecord", static_cast<qulonglong>(record));
    group->setCursor(edits ? Qt::PointingHandCursor : Qt::ArrowCursor);
    group->installEventFilter(this);
  }
  QWidget* mark = platformMark(device);
  if (narrow_) {
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(8, 6, 8, 6);
    v->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    first->addWidget(mark);
    first->addWidget(name, 1);
    first->addWidget(pc, 1);
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    // As wide as the platform mark, so the second line starts under the name.
    second->addSpacing(30);
    if (group) second->addWidget(group, 1);
    else second->addStretch(1);
    second->addWidget(statusCell);
    second->addWidget(slot);
    v->addLayout(first);
    v->addLayout(second);
  } else {
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(6);
    h->addWidget(mark);
    h->addWidget(name, 5);
    if (group) {
      // Replaces the label's ignored width, so that the cell matches the fixed Group heading.
      group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      group->setFixedWidth(groupWidth_);
      h->addWidget(group);
    }
    h->addWidget(pc, 4);
    h->addWidget(statusCell);
    h->addWidget(slot);
  }
  return row;
}

bool ZantorRemoteComputerList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonDblClick) return QWidget::eventFilter(watched, event);
  const QString cell = watched->property("zrCell").toString();
  const auto record = static_cast<std::size_t>(watched->property("zrRecord").toULongLong());
  // An object without these properties would read as record 0, so the cell name is tested too. The
  // bounds test covers a cell of an old row that is still awaiting deletion after the list became
  // shorter.
  if (cell.isEmpty() || record >= devices_.size()) return false;
  const Json& device = devices_[record];
  // Asked again now: the caller's state may have changed since the row was drawn.
  Action action;
  if (cell == "connect" && options_.connectionAction) action = options_.connectionAction(device);
  if (cell == "groups" && options_.groupsAction) action = options_.groupsAction(device);
  // The queued call holds its own copy of the action, and Qt drops the call if the list is
  // destroyed first.
  if (action)
    // Run after this event: the action may redraw the rows.
    QMetaObject::invokeMethod(this, [action] { action(); }, Qt::QueuedConnection);
  // The double-click ends here even when there was nothing to run.
  return true;
}

}  // namespace zr
