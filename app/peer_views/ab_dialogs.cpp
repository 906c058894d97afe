/*
 * Builds the address-book dialogs (tags, tag colours, notes, shared passwords, adding peers and
 * ids, renaming, deleting) along with the tag chip and colour wheel they use. A dialog function
 * gathers its starting values, then gives showDialog a builder that makes the content and the
 * handlers for OK and Cancel. OK commonly shows a thin progress bar and spawns a coroutine that
 * awaits the model and then calls close. Coroutines that touch the dialog's widgets after an await
 * run in a scope owned by the content; those needing only copied values run in the window's scope.
 * State that handlers go on using after the builder returns is kept in shared pointers or captured
 * copies.
 */
#include "peer_views/ab_dialogs.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/util/id_format.h"
#include "peers/ab_model.h"
#include "peers/account_hooks.h"
#include "peer_views/views_log.h"
#include "session/ffi.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <memory>

namespace zr {

namespace {

// Compared with QString::size(), so it counts UTF-16 units: a character outside the basic plane,
// such as most emoji, uses two of the 300.
constexpr int kNoteMax = 300;

using Close = std::function<void()>;
using Build = std::function<QWidget*(WindowScope& scope, Close close)>;

// A dialog's handlers run only while it is shown, so they hold its widgets by plain
// pointer; a flow that touches them after an await runs in the scope of contentFlows.
void showDialog(WindowScope& scope, Build build) {
  // Without an FFI in the scope there is nothing to show the dialog with, so the call logs and
  // returns; the caller gets no sign of it and none of its callbacks run.
  auto ffi = scope.locator().tryFind<FFI>();
  if (!ffi) {
    qCDebug(lcPeerViews) << "No dialog manager for the address-book dialog";
    return;
  }
  // The builder holds the scope by pointer, so the scope has to be alive for as long as the dialog
  // and its handlers use it.
  WindowScope* s = &scope;
  auto shown = ffi->dialogManager().show<bool>([s, build](DialogContext<bool>& ctx) -> QWidget* {
    // Copied out of ctx because the handlers call it long after this builder has returned, when
    // the reference can no longer be relied on. Closing answers true whether OK or Cancel asked
    // for it, so what the user chose travels through the handlers and not through the dialog's
    // result.
    auto close = ctx.close;
    return build(*s, [close] { close(true); });
  });
  spawnCall(scope, std::move(shown), "address-book dialog");
}

// Focus given while the dialog is built is lost when it shows; it is given again on the next turn.
void focusOnOpen(WindowScope& scope, QWidget* field) {
  field->setFocus();
  // Queued to the field itself: dropped if the dialog closes first.
  QMetaObject::invokeMethod(field, [field] { field->setFocus(); }, Qt::QueuedConnection);
}

// The scope of a dialog's flows: the content's first child, so that it closes before the
// content's other widgets go.
Scope* contentFlows(WindowScope& scope, QWidget* content, const char* name) { return new Scope(scope, name, content); }

// Enter in a several-line field does what OK does; Shift+Enter still starts a new line.
class SubmitOnEnter : public QObject {
public:
  SubmitOnEnter(QObject* parent, std::function<void()> submit) : QObject(parent), submit_(std::move(submit)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Key_Return is the main key and Key_Enter the keypad's. Only Shift is tested, so Ctrl+Enter
      // submits too.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
        submit_();
        // Swallows the key; passed on, it would also put a line break into the field after the
        // submit.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> submit_;
};

// A range of 0 to 0 makes Qt draw a moving busy bar with no percentage. It starts hidden, and
// several OK handlers read its visibility as their busy mark: visible means a flow is running and
// another press is ignored. Whoever keeps the dialog open after a failure must hide it again, or
// OK stays dead.
QProgressBar* thinBar() {
  auto* bar = new QProgressBar;
  bar->setObjectName("abProgress");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  bar->hide();
  return bar;
}

// QLabel guesses the format by default and would render a name such as "<b>x</b>" as markup. Plain
// format shows user-given text exactly as it is.
QLabel* plain(const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(name);
  return l;
}

QWidget* titleOf(WindowScope& scope, const std::string& key) {
  auto* l = plain(translateUi(scope, key), "abDialogTitle");
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Returns its argument so that a button can be named in the middle of an action list.
QPushButton* named(QPushButton* b, const char* name) {
  b->setObjectName(name);
  return b;
}

// Cancel and OK under the content; Enter does what OK does, Escape what Cancel does.
QWidget* okCancelDialog(WindowScope& s, QWidget* title, QWidget* content, const std::function<void()>& ok,
                        const std::function<void()>& cancel) {
  // The same ok is bound to the button and to onSubmit, so it can arrive by click or by key, and
  // more than once. Handlers that start a flow therefore need their own guard against a second
  // run. Callers may pass a null title (the colour picker) or null content (the delete question).
  return new CustomAlertDialog(s, {.title = title,
                                   .content = content,
                                   .actions = {named(dialogButton(s, "Cancel", cancel, true), "abCancel"),
                                               named(dialogButton(s, "OK", ok), "abOk")},
                                   .onSubmit = ok,
                                   .onCancel = cancel});
}

// A note field: up to three lines shown, at most 300 characters, with its counter.
QPlainTextEdit* noteEdit(QLabel* counter, const QString& initial) {
  auto* edit = new QPlainTextEdit;
  edit->setObjectName("abNoteField");
  edit->setPlainText(initial.left(kNoteMax));
  edit->setMaximumHeight(edit->fontMetrics().lineSpacing() * 3 + 12);
  // Runs after each change and cuts what is over the limit. Pasting 20 characters into a note of
  // 290 gives 310, which is cut to 300, and the counter reads "300/300".
  auto count = [edit, counter] {
    QString t = edit->toPlainText();
    if (t.size() > kNoteMax) {
      // setPlainText emits textChanged, which would call this same handler again from inside
      // itself; the blocker holds that back. It also resets the cursor, hence the move to the end
      // below.
      const QSignalBlocker block(edit);
      t.truncate(kNoteMax);
      edit->setPlainText(t);
      edit->moveCursor(QTextCursor::End);
    }
    counter->setText(QString("%1/%2").arg(t.size()).arg(kNoteMax));
  };
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, count);
  // The initial text was set before the connection was made, so the counter is filled by hand
  // once.
  count();
  return edit;
}

QWidget* shareWarning(WindowScope& scope) {
  auto* l = plain(QString::fromUtf8("\xE2\x93\x98 ") + translateUi(scope, "share_warning_tip"), "abShareWarning");
  l->setWordWrap(true);
  l->setStyleSheet("color: #FFC107; font-size: 12pt;");
  return l;
}

// Chips left to right in lines that wrap at the box's width, each at its own size, so
// that a long tag never narrows a short one.
class ChipFlow : public QLayout {
public:
  explicit ChipFlow(QWidget* parent) : QLayout(parent) {}
  // A QLayout subclass owns the items given to addItem and has to delete them itself. Only the
  // layout items go here; the chips belong to their parent widget.
  ~ChipFlow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // Qt walks a layout by asking for rising indexes until it gets null, so an index out of range
  // must give null and not be an error. The same holds for takeAt.
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[static_cast<size_t>(i)] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(i)];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run of place() that moves nothing. The rectangle's height of 0 does no harm, since only
  // its top, left and right edges are read.
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override { return minimumSize(); }
  // Room for the widest and the tallest chip, plus margins: the least width at which no chip is
  // cut, and the height of a single line. The height for more lines comes from heightForWidth.
  QSize minimumSize() const override {
    QSize size;
    for (auto* item : items_) size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    place(r, true);
  }

private:
  // Lays the chips out line by line and returns the total height with margins; chips are moved
  // only when `apply` is set, so measuring and placing cannot disagree. With the 8-pixel top and
  // bottom margins of chipRows and one line of chips 30 high, y is 8 and the result is 8 + 30 + 8
  // = 46.
  int place(const QRect& r, bool apply) const {
    const QRect area = r.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), line = 0;
    for (auto* item : items_) {
      const QSize hint = item->sizeHint();
      // QRect::right() is the last pixel inside, so +1 gives the true edge. In a width of 100,
      // chips 40 wide start at 0 and 40; the third would end at 120 and goes to the next line. The
      // first test keeps a chip wider than the whole box at the start of its line, where wrapping
      // could not help it.
      if (x > area.x() && x + hint.width() > area.right() + 1) {
        x = area.x();
        y += line;
        line = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width();
      line = std::max(line, hint.height());
    }
    return y + line - r.y() + contentsMargins().bottom();
  }
  std::vector<QLayoutItem*> items_;
};

// The chips of a choice, wrapping in lines, toggling names in `selection`.
QWidget* chipRows(WindowScope& scope, const std::vector<std::string>& names,
                  const std::shared_ptr<std::vector<std::string>>& selection) {
  auto* box = new QWidget;
  box->setObjectName("abTagChoice");
  auto* flow = new ChipFlow(box);
  flow->setContentsMargins(0, 8, 0, 8);
  // The chips only watch the selection; the dialog's handlers or state own it. Once it is gone, a
  // chip shows as unselected and a tap does nothing.
  std::weak_ptr<std::vector<std::string>> weak = selection;
  for (const std::string& name : names) {
    auto isSelected = [weak](const std::string& n) {
      auto sel = weak.lock();
      return sel && std::find(sel->begin(), sel->end(), n) != sel->end();
    };
    auto* chip = new AddressBookTag(scope, name, isSelected, {}, false);
    // Set after construction because the action needs the chip's own pointer to repaint it.
    chip->setTapAction([weak, chip, name] {
      auto sel = weak.lock();
      if (!sel) return;
      // A tap removes a name that is present and appends one that is not, so the list keeps the
      // order of tapping: with {a, b}, tapping a gives {b}, and tapping it again gives {b, a}.
      auto at = std::find(sel->begin(), sel->end(), name);
      if (at == sel->end())
        sel->push_back(name);
      else
        sel->erase(at);
      chip->update();
    });
    flow->addWidget(chip);
  }
  return box;
}

// `action` is taken by value and so lives in this coroutine's frame until the end. If it is itself
// a coroutine lambda, its captures are read through that copy after each suspension, and a
// reference to a caller's local would dangle. An exception from the work skips close.
QCoro::Task<> runThenClose(std::function<QCoro::Task<>()> action, Close close) {
  QCoro::Task<> work = action();
  co_await work;
  close();
}

QCoro::Task<> submitTags(AbTagSubmit submit, std::vector<std::string> chosen, Close close) {
  QCoro::Task<> work = submit(std::move(chosen));
  co_await work;
  close();
}

// Gives true when the model returned no error. It reports both outcomes by toast itself, so it
// serves with a dialog, through addToThenClose, and without one. The arguments are by value
// because the coroutine outlives the call that starts it.
QCoro::Task<bool> addTo(WindowScope* scope, std::vector<Json> maps, std::string name) {
  auto err = co_await scope->get<AbModel>().addPeersTo(std::move(maps), std::move(name));
  if (!err) {
    abToast(*scope, translate(*scope, "Successful"));
    co_return true;
  }
  abRedToast(*scope, *err);
  co_return false;
}

// A flow of the dialog's content: it ends when the dialog goes.
QCoro::Task<> addToThenClose(WindowScope* scope, Scope* flows, std::vector<Json> maps, std::string name,
                             QProgressBar* bar, Close close) {
  // On failure the dialog stays open and the red toast has told why; hiding the bar then lets OK
  // be pressed again.
  const bool done = co_await guardedBy(*flows, addTo(scope, std::move(maps), std::move(name)));
  if (done) close();
  bar->hide();
}

QCoro::Task<> saveNote(WindowScope* scope, std::string id, std::string note, Close close) {
  co_await scope->get<AbModel>().changeNote(std::move(id), std::move(note));
  close();
}

// A flow of the dialog's content: it ends when the dialog goes.
QCoro::Task<> saveSharedPassword(WindowScope* scope, Scope* flows, std::string abName, std::string id,
                                 std::string password, QProgressBar* bar, Close close) {
  const bool done = co_await guardedBy(
      *flows, scope->get<AbModel>().changeSharedPassword(std::move(abName), std::move(id), std::move(password)));
  bar->hide();
  // A false result shows no toast here, but the dialog closes either way, unlike addToThenClose.
  if (done) abToast(*scope, translate(*scope, "Successful"));
  close();
}

// The add-id dialog's widgets, which its flow (of `flows`, the content's scope) outlives never.
struct AddIdState {
  // Shared by the OK handler and any submit in progress, so the struct lives until both are done.
  // The widget pointers own nothing. `password` stays null for a personal book, which has no such
  // field.
  WindowScope* scope = nullptr;
  Scope* flows = nullptr;
  Close close;
  // Set while a submit runs, so that a second Enter or click cannot add the same id twice.
  bool working = false;
  QLineEdit* id = nullptr;
  IDTextEditingController* idController = nullptr;
  QLabel* idError = nullptr;
  QLineEdit* alias = nullptr;
  PasswordWidget* password = nullptr;
  QPlainTextEdit* note = nullptr;
  QProgressBar* bar = nullptr;
  // Made at once and so never null: the chips hold it weakly, and an add without any tag chosen
  // sends an empty array.
  std::shared_ptr<std::vector<std::string>> tags = std::make_shared<std::vector<std::string>>();
};

void setAddIdError(AddIdState& st, const QString& text) {
  if (!st.idError) return;
  st.idError->setText(text);
  st.idError->setVisible(!text.isEmpty());
}

// Holds the state by value, which keeps it alive across the await. It checks the id, reads the
// remaining fields, awaits the model, and then either closes or shows the error and lets the user
// try again.
QCoro::Task<> submitAddId(std::shared_ptr<AddIdState> st) {
  if (st->working || !st->id) co_return;
  WindowScope& scope = *st->scope;
  AbModel& model = scope.get<AbModel>();
  st->working = true;
  if (st->bar) st->bar->show();
  setAddIdError(*st, {});
  QString bare = st->idController ? st->idController->id() : st->id->text();
  // Ids may be shown or pasted in groups: "123 456 789" becomes "123456789" before the lookup, so
  // that spacing cannot hide a duplicate.
  bare.remove(QRegularExpression("\\s"));
  const std::string id = bare.toStdString();
  // OK on an empty id acts like Cancel. `working` is left set, so no further submit starts while
  // the dialog goes.
  if (id.empty()) {
    st->close();
    co_return;
  }
  // Checked before the model is asked to add anything. The bar and `working` must both be reset
  // here, since the dialog stays open for another id.
  if (model.idContainByCurrent(id)) {
    setAddIdError(*st, translateUi(scope, "ID already exists"));
    if (st->bar) st->bar->hide();
    st->working = false;
    co_return;
  }
  // The fields are copied into plain values before the await, so what is sent is what stood there
  // when OK was pressed, whatever is typed meanwhile.
  const std::string alias = st->alias ? st->alias->text().trimmed().toStdString() : std::string();
  const std::string password =
      (st->password && !model.current().isPersonal()) ? st->password->text().toStdString() : std::string();
  const std::string note = st->note ? st->note->toPlainText().toStdString() : std::string();
  Json tags = Json::array();
  for (const auto& t : *st->tags) tags.push_back(t);
  auto err = co_await guardedBy(*st->flows, model.addIdToCurrent(id, alias, password, tags, note));
  // Cleared before the error is looked at, so that a refused id can be corrected and sent again.
  st->working = false;
  if (err) {
    setAddIdError(*st, QString::fromStdString(*err));
    if (st->bar) st->bar->hide();
    co_return;
  }
  st->close();
}

// Puts a right-aligned label in column 0 and the field in column 1 of the same row. The minimum
// widths of 100 and 200 keep the columns from collapsing for short labels or empty fields.
QWidget* labelled(const QString& label, QWidget* field, QGridLayout* grid, int row) {
  auto* l = plain(label);
  l->setMinimumWidth(100);
  l->setAlignment(Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(l, row, 0);
  field->setMinimumWidth(200);
  grid->addWidget(field, row, 1);
  return field;
}

}  // namespace

void abToast(WindowScope& scope, const std::string& text) {
  // Quietly does nothing when the scope has no AccountUi, so flows can call it without checking.
  if (auto ui = scope.locator().tryFind<AccountUi>()) ui->showToast(text, false);
}

void abRedToast(WindowScope& scope, const std::string& text) {
  if (auto ui = scope.locator().tryFind<AccountUi>()) ui->showRedToast(text);
}

// ---- AddressBookTag

AddressBookTag::AddressBookTag(WindowScope& scope, std::string name, std::function<bool(const std::string&)> isSelected,
                               std::function<void()> onTap, bool showActionMenu, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      name_(std::move(name)),
      isSelected_(std::move(isSelected)),
      onTap_(std::move(onTap)),
      showActionMenu_(showActionMenu) {
  setObjectName(QString::fromStdString("abChip:" + name_));
  // name_ stays the stored name used for comparing and colour lookup; label_ is only what is
  // drawn. They differ for the reserved untagged name, which is shown translated. The tool tip
  // carries the full label, since the drawn one may be shortened.
  label_ = name_ == AbName::untagged ? translateUi(scope, AbName::untagged) : QString::fromStdString(name_);
  setToolTip(label_);
  setCursor(Qt::PointingHandCursor);
  // With a fixed policy the size hint is the exact size, so sizeHint and labelRect have to be
  // changed together.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AddressBookTag::sizeHint() const {
  // Applies the style sheet first; otherwise the text could be measured in a font other than the
  // one it is drawn in.
  ensurePolished();
  const int dot = name_ == AbName::untagged ? 0 : 12;
  // The drawn text's exact width, rounded up: the whole-pixel advance can fall short of it by
  // a fraction, and the label would then be cut ("lab" as "l…").
  const int text = std::min(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_))) + 1, 160);
  // From the left: 4 outside the box, 6 inside it, 12 for the dot, the text, 6 and 4. A label 20.3
  // wide is rounded up to 21, plus 1 is 22, so the chip is 54 wide. The text part stops at 160;
  // longer labels are shortened when painted.
  return {4 + 6 + dot + text + 6 + 4, 4 + 2 + fontMetrics().height() + 2 + 4};
}

// The inverse of sizeHint. For the 54-wide chip the box starts at 4 and is 46 wide, the text
// starts at 4 + 6 + 12 = 22, and its width is 4 + 46 - 6 - 22 = 22, just what was asked for.
QRect AddressBookTag::labelRect() const {
  const QRect box = rect().adjusted(4, 4, -4, -4);
  const int x = box.left() + 6 + (name_ == AbName::untagged ? 0 : 12);
  // To 6 short of the box's far edge (right() is one pixel inside it).
  return {x, box.top(), box.left() + box.width() - 6 - x, box.height()};
}

// The repaint follows the action because the action may change whether the chip counts as
// selected.
void AddressBookTag::tap() {
  if (onTap_) onTap_();
  update();
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Looked up on each paint, so a changed tag colour shows at the next repaint. Without a model
  // the fixed blue is used.
  auto books = scope_.locator().tryFind<AbModel>();
  const QColor tagColor = QColor::fromRgba(books ? books->getCurrentAbTagColor(name_) : 0xFF0071FF);
  const bool on = selected();
  const QRect box = rect().adjusted(4, 4, -4, -4);
  p.setPen(Qt::NoPen);
  // A selected chip is filled with its colour and has a white dot and text; an unselected one is
  // slightly darker than the window and shows its colour only in the dot. The untagged chip has no
  // dot, and for that reason sizeHint and labelRect leave out its 12 pixels.
  p.setBrush(on ? tagColor : palette().color(QPalette::Window).darker(106));
  p.drawRoundedRect(box, 4, 4);
  if (name_ != AbName::untagged) {
    p.setBrush(on ? QColor(Qt::white) : tagColor);
    p.drawEllipse(QRect(box.left() + 6, box.center().y() - 4, 8, 8));
  }
  p.setPen(on ? QColor(Qt::white) : palette().color(QPalette::WindowText));
  const QRect textRect = labelRect();
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(label_, Qt::ElideRight, textRect.width()));
}

void AddressBookTag::mousePressEvent(QMouseEvent* e) {
  e->accept();
  longPressed_ = false;
  // A chip without a menu stops here, before any timer starts. It can still be tapped, since taps
  // come from the release.
  if (!showActionMenu_ || name_ == AbName::untagged) return;
  // Kept because the long press fires later, and the menu should open where the press began.
  pressedAt_ = e->globalPosition().toPoint();
  if (e->button() == Qt::RightButton) {
    if (onMenu) onMenu(pressedAt_);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // The handle goes with the chip and stops the timer.
  longPress_ = scope_.clock().singleShot(kLongPress, [this] {
    longPressed_ = true;
    if (onMenu) onMenu(pressedAt_);
  });
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Comes first, so that the timer of a short press cannot open the menu after the button is up.
  longPress_.cancel();
  // A held press opened the menu: it is no tap.
  if (std::exchange(longPressed_, false)) return;
  // Dragging off the chip before letting go takes the tap back, as with an ordinary button.
  if (rect().contains(e->position().toPoint())) tap();
}

// ---- the dialogs

void editAbTagDialog(WindowScope& scope, std::vector<std::string> initial, AbTagSubmit submit) {
  const std::vector<std::string> tags = scope.get<AbModel>().current().tags.value();
  // The chips toggle this private copy of the list. Cancel just drops it; the caller sees a change
  // only through submit.
  auto selection = std::make_shared<std::vector<std::string>>(std::move(initial));
  showDialog(scope, [tags, selection, submit](WindowScope& s, Close close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName("editAbTagDialog");
    auto* column = new QVBoxLayout(content);
    column->addWidget(chipRows(s, tags, selection));
    auto* bar = thinBar();
    column->addWidget(bar);
    WindowScope* sp = &s;
    auto ok = [sp, bar, selection, submit, close] {
      if (bar->isVisible()) return;
      bar->show();
      sp->spawn(submitTags(submit, *selection, close), "edit tags");
    };
    return okCancelDialog(s, titleOf(s, "Edit Tag"), content, ok, close);
  });
}

void addPeersToAbDialog(WindowScope& scope, PeerList peers) {
  AbModel& model = scope.get<AbModel>();
  std::vector<Json> maps;
  for (const PeerPtr& p : peers) {
    Json j = p->toJson();
    // The password and its hash are taken out before the peer is copied to another book, which may
    // be shared with others.
    j.erase("password");
    j.erase("hash");
    maps.push_back(std::move(j));
  }
  WindowScope* sp = &scope;
  // With the personal book as the only one there is nothing to choose, so the peers go straight in
  // and just the toast is seen.
  if (model.addressbooks.value().size() == 1 && model.current().isPersonal()) {
    scope.spawn(addTo(sp, std::move(maps), model.currentName.value()), "add peers to the book");
    return;
  }
  std::vector<std::string> targets = model.addressBooksCanWrite();
  // tryFind goes first because get is only used once the tab model is known to be there.
  const bool onAbTab = scope.locator().tryFind<PeerTabModel>() &&
                       scope.get<PeerTabModel>().currentTab() == static_cast<int>(PeerTabIndex::ab);
  // On the address-book tab the peers are taken to be in the current book already, so it is no
  // target. Elsewhere it stays in the list and is the first choice.
  if (onAbTab) std::erase(targets, model.currentName.value());
  if (targets.empty()) {
    qCDebug(lcPeerViews) << "No writable address book to add peers to";
    return;
  }
  std::string chosen = model.currentName.value();
  // Makes sure the choice is one of the targets, which the index computed for the combo box relies
  // on. If the current book is "Work" and the targets are {"Home", "Team"}, the choice is "Home".
  if (std::find(targets.begin(), targets.end(), chosen) == targets.end()) chosen = targets.front();
  auto pick = std::make_shared<std::string>(chosen);
  showDialog(scope, [targets, pick, maps](WindowScope& s, Close close) -> QWidget* {
    AbModel& m = s.get<AbModel>();
    auto* content = new QWidget;
    // Must directly follow the making of the content: QObject deletes children in the order they
    // were added, so a scope added after other widgets would outlive them and its flows could
    // touch dead ones.
    Scope* flows = contentFlows(s, content, "add peers to a book");
    content->setObjectName("addPeersToAbDialog");
    auto* column = new QVBoxLayout(content);
    auto* combo = new QComboBox;
    combo->setObjectName("abTargetBook");
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The shown text is the translated name and the item data the stored one; only the stored one
    // goes to the model.
    for (const auto& t : targets) combo->addItem(QString::fromStdString(m.translatedName(t)), QString::fromStdString(t));
    combo->setCurrentIndex(static_cast<int>(std::find(targets.begin(), targets.end(), *pick) - targets.begin()));
    // `activated` reports choices by the user and not setCurrentIndex, so pick has to hold its
    // value before the dialog opens.
    QObject::connect(combo, &QComboBox::activated, combo, [combo, pick](int index) {
      *pick = combo->itemData(index).toString().toStdString();
    });
    column->addWidget(combo);
    auto* bar = thinBar();
    column->addWidget(bar);
    WindowScope* sp2 = &s;
    auto ok = [sp2, flows, combo, bar, pick, maps, close] {
      if (bar->isVisible()) return;
      const std::string shown = sp2->get<AbModel>().translatedName(*pick);
      // The box can be typed into, and typing alone does not change pick. If the text no longer
      // matches the picked book's shown name, it is refused; otherwise the peers would go to a
      // book other than the one on screen.
      if (combo->currentText().toStdString() != shown) {
        abRedToast(*sp2, "illegal address book name: " + combo->currentText().toStdString());
        return;
      }
      bar->show();
      // The maps are copied for each press, so a retry after a failure still has them all.
      flows->spawn(addToThenClose(sp2, flows, maps, *pick, bar, close), "add peers to a book");
    };
    auto* title = titleOf(s, "Add to address book");
    return okCancelDialog(s, title, content, ok, close);
  });
}

void deleteConfirmDialog(WindowScope& scope, std::function<QCoro::Task<>()> onSubmit, QString title) {
  showDialog(scope, [onSubmit, title](WindowScope& s, Close close) -> QWidget* {
    auto* head = plain(QString::fromUtf8("\xF0\x9F\x97\x91  ") + title, "abDeleteTitle");
    head->setStyleSheet("color: #F95151;");
    // There is no content and so no bar; this flag is the busy mark. It is not reset, so the
    // action starts at most once per dialog.
    auto running = std::make_shared<bool>(false);
    WindowScope* sp = &s;
    auto ok = [sp, running, onSubmit, close] {
      if (*running) return;
      *running = true;
      sp->spawn(runThenClose(onSubmit, close), "delete confirmed");
    };
    return okCancelDialog(s, head, nullptr, ok, close);
  });
}

void renameDialog(WindowScope& scope, const std::string& oldName, RenameValidator validator,
                  std::function<void(std::string newName)> onSubmit, std::function<void()> onCancel) {
  const QString old = QString::fromStdString(oldName);
  showDialog(scope, [old, validator, onSubmit, onCancel](WindowScope& s, Close close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName("renameDialog");
    auto* column = new QVBoxLayout(content);
    DialogTextFieldOptions o;
    o.title = translateUi(s, "Name");
    auto* field = new DialogTextField(o);
    field->setObjectName("renameField");
    field->edit()->setText(old);
    field->edit()->selectAll();
    column->addWidget(field);
    focusOnOpen(s, field->edit());
    auto* bar = thinBar();
    column->addWidget(bar);
    auto ok = [field, bar, validator, onSubmit, close] {
      const QString typed = field->text();
      if (validator) {
        const auto message = validator(typed);
        // Passed on even when there is no message, so that the field hears of success as well as
        // of failure. The validator is optional and sees the text as typed, while onSubmit gets it
        // trimmed: " Home " is checked with its spaces and submitted as "Home".
        field->setErrorText(message);
        if (message) return;
      }
      bar->show();
      onSubmit(typed.trimmed().toStdString());
      close();
    };
    // onCancel runs only on this path, before the dialog closes, so the caller can undo what it
    // prepared for the rename.
    auto cancel = [onCancel, close] {
      if (onCancel) onCancel();
      close();
    };
    return okCancelDialog(s, titleOf(s, "Rename"), content, ok, cancel);
  });
}

// ---- the colour picker

namespace {

// The primary hues of the picker, as HSV hue angles; the shades run from light to dark.
constexpr std::array<int, 16> kPrimaryHues{0, 18, 30, 42, 54, 70, 90, 120, 150, 170, 190, 205, 220, 250, 275, 320};
// Percentages read by shadeOf, not HSV values themselves; 60 stands for the primary colour.
constexpr std::array<int, 9> kShadeValues{95, 90, 80, 70, 60, 50, 40, 30, 20};

QColor primaryOf(int hue) { return QColor::fromHsv(hue, 200, 230); }
QColor shadeOf(int hue, int step) {
  // Lighter shades lose saturation, darker ones lose value.
  const int pct = kShadeValues[static_cast<size_t>(step)];
  // The branches meet at 60, where both give saturation 200 and value 230, the same as primaryOf.
  // At 95 the saturation is 200 - 35 * 4 = 60; at 30 the value is 230 * 30 / 60 = 115.
  if (pct >= 60) return QColor::fromHsv(hue, 200 - (pct - 60) * 4, 230);
  return QColor::fromHsv(hue, 200, 230 * pct / 60);
}

// Gives a form such as "#0071FF". Alpha is dropped, so two colours differing only in alpha have
// the same code.
QString codeOf(QColor c) { return c.name(QColor::HexRgb).toUpper(); }

QPushButton* swatch(QColor c, const char* kind) {
  auto* b = new QPushButton;
  b->setObjectName(QString("%1:%2").arg(kind, codeOf(c)));
  b->setFixedSize(22, 22);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid rgba(0,0,0,0.15); border-radius: 3px; }")
                       .arg(codeOf(c)));
  return b;
}

}  // namespace

ColorWheel::ColorWheel(QWidget* parent) : QWidget(parent) {
  setObjectName("abColorWheel");
  setFixedSize(180, 180);
  setCursor(Qt::CrossCursor);
}

// Maps a point to a colour: the angle is the hue, the distance from the centre the saturation, and
// value_ the brightness. At 180 by 180 the radius is 89, so a point 44.5 right of the centre has
// hue 0 and saturation 127. A point outside the circle has no colour.
std::optional<QColor> ColorWheel::colorAt(QPointF at) const {
  const QPointF c = QRectF(rect()).center();
  const double r = std::min(width(), height()) / 2.0 - 1;
  const QPointF d = at - c;
  const double dist = std::hypot(d.x(), d.y());
  if (dist > r) return std::nullopt;
  // Screen y grows downwards, so it is negated to make angles run counter-clockwise, as the
  // painted gradient does. A point straight above the centre has hue 90.
  double angle = std::atan2(-d.y(), d.x()) * 180.0 / std::numbers::pi;
  if (angle < 0) angle += 360;
  // The remainder is needed because a tiny negative angle plus 360 can round to exactly 360, which
  // is no valid hue.
  return QColor::fromHsv(static_cast<int>(angle) % 360, static_cast<int>(255 * dist / r), value_);
}

void ColorWheel::setValue(int value) {
  value_ = std::clamp(value, 0, 255);
  update();
}

void ColorWheel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QConicalGradient hues(box.center(), 0);
  // Seven stops 60 degrees apart; the last one is hue 0 again, which closes the circle without a
  // seam. This must match colorAt, or a click would pick a colour other than the one under the
  // cursor.
  for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, value_));
  p.setPen(Qt::NoPen);
  p.setBrush(hues);
  p.drawEllipse(box);
  // Lays the loss of saturation over the hues: white, dimmed by value_, in the middle, fading to
  // nothing at the rim.
  QRadialGradient white(box.center(), box.width() / 2);
  white.setColorAt(0, QColor::fromHsv(0, 0, value_));
  white.setColorAt(1, Qt::transparent);
  p.setBrush(white);
  p.drawEllipse(box);
}

void ColorWheel::mousePressEvent(QMouseEvent* e) {
  if (auto c = colorAt(e->position()); c && onPicked) onPicked(*c);
}

void ColorWheel::mouseMoveEvent(QMouseEvent* e) {
  // A drag picks continuously. Outside the circle colorAt gives nothing, so the last colour stays.
  if (e->buttons() & Qt::LeftButton) mousePressEvent(e);
}

void colorPickerDialog(WindowScope& scope, uint32_t initial, std::function<void(uint32_t)> onChosen) {
  showDialog(scope, [initial, onChosen](WindowScope& s, Close close) -> QWidget* {
    // The one current choice. Swatches, wheel and slider all change it through `show`, so the
    // preview and code always match what OK will return.
    auto chosen = std::make_shared<QColor>(QColor::fromRgba(initial));
    auto* content = new QWidget;
    content->setObjectName("colorPickerDialog");
    auto* column = new QVBoxLayout(content);
    column->setSpacing(6);
    // What is chosen so far: a swatch and its code.
    auto* now = new QWidget;
    auto* nowRow = new QHBoxLayout(now);
    nowRow->setContentsMargins(0, 0, 0, 0);
    auto* preview = new QLabel;
    preview->setObjectName("abColorPreview");
    preview->setFixedSize(36, 22);
    auto* code = plain({}, "abColorCode");
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nowRow->addWidget(preview);
    nowRow->addWidget(code);
    nowRow->addStretch(1);
    auto show = [chosen, preview, code](QColor c) {
      *chosen = c;
      preview->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(codeOf(c)));
      code->setText(codeOf(c));
    };
    show(*chosen);

    column->addWidget(plain(translateUi(s, "Primary Color"), "abPrimaryTitle"));
    auto* primaries = new QWidget;
    auto* grid = new QGridLayout(primaries);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    auto* shades = new QWidget;
    shades->setObjectName("abShades");
    auto* shadeRow = new QHBoxLayout(shades);
    shadeRow->setContentsMargins(0, 0, 0, 0);
    shadeRow->setSpacing(4);
    // The shades of the primary last chosen, built anew on each choice.
    auto fillShades = [shades, show](int hue) {
      // takeAt only detaches an item from the layout; the button is still a child of `shades` and
      // has to be deleted separately. The stretch added at the end is an item without a widget,
      // hence the test.
      while (auto* item = shades->layout()->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
      }
      for (int step = 0; step < static_cast<int>(kShadeValues.size()); ++step) {
        const QColor c = shadeOf(hue, step);
        auto* b = swatch(c, "abShade");
        QObject::connect(b, &QPushButton::clicked, b, [show, c] { show(c); });
        shades->layout()->addWidget(b);
      }
      static_cast<QHBoxLayout*>(shades->layout())->addStretch(1);
    };
    for (size_t i = 0; i < kPrimaryHues.size(); ++i) {
      const int hue = kPrimaryHues[i];
      const QColor c = primaryOf(hue);
      auto* b = swatch(c, "abPrimary");
      QObject::connect(b, &QPushButton::clicked, b, [show, fillShades, c, hue] {
        show(c);
        fillShades(hue);
      });
      // Two rows of eight: index 9 goes to row 1, column 1.
      grid->addWidget(b, static_cast<int>(i / 8), static_cast<int>(i % 8));
    }
    column->addWidget(primaries);
    column->addWidget(shades);
    const int initialHue = chosen->hsvHue();
    // A grey has no hue and Qt reports -1, so its shades start from the first primary.
    fillShades(initialHue < 0 ? kPrimaryHues[0] : initialHue);

    column->addWidget(plain(translateUi(s, "HSV Color"), "abHsvTitle"));
    auto* wheelRow = new QWidget;
    auto* wheelLayout = new QHBoxLayout(wheelRow);
    wheelLayout->setContentsMargins(0, 0, 0, 0);
    auto* wheel = new ColorWheel;
    wheel->onPicked = show;
    auto* value = new QSlider(Qt::Vertical);
    value->setObjectName("abColorValue");
    value->setRange(0, 255);
    value->setValue(255);
    // Connected after the start value is set, so merely opening the dialog leaves the initial
    // colour as it is.
    QObject::connect(value, &QSlider::valueChanged, value, [wheel, chosen, show](int v) {
      wheel->setValue(v);
      QColor c = chosen->toHsv();
      // Only the brightness is replaced; a grey's hue of -1 becomes 0. The result is stored as
      // HSV, so hue and saturation survive sliding down to black and back, which they would not in
      // RGB.
      show(QColor::fromHsv(std::max(0, c.hsvHue()), c.hsvSaturation(), v));
    });
    wheelLayout->addWidget(wheel);
    wheelLayout->addWidget(value);
    wheelLayout->addStretch(1);
    column->addWidget(wheelRow);
    column->addWidget(now);

    auto ok = [chosen, onChosen, close] {
      onChosen(chosen->rgba());
      close();
    };
    // Cancel answers through onChosen as well, with the initial colour. A caller that previewed
    // the choice can go back to it, and others have to treat that answer as no change.
    auto cancel = [initial, onChosen, close] {
      onChosen(initial);
      close();
    };
    return okCancelDialog(s, nullptr, content, ok, cancel);
  });
}

void changeTagColorDialog(WindowScope& scope, const std::string& tag) {
  auto books = scope.locator().tryFind<AbModel>();
  if (!books) return;
  // The colour is stored opaque; a picker answer differs from the tag's when its RGB does.
  const uint32_t initial = books->getCurrentAbTagColor(tag) | 0xFF000000u;
  WindowScope* s = &scope;
  colorPickerDialog(scope, initial, [s, tag, initial](uint32_t picked) {
    // This test is also what makes Cancel write nothing, since the picker answers it with the
    // initial colour.
    if (picked == initial) return;
    s->spawn(s->get<AbModel>().setTagColor(tag, picked), "tag colour");
  });
}

void editAbPeerNoteDialog(WindowScope& scope, const std::string& id) {
  const QString initial = QString::fromStdString(scope.get<AbModel>().getPeerNote(id));
  showDialog(scope, [id, initial](WindowScope& s, Close close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName("editAbPeerNoteDialog");
    auto* column = new QVBoxLayout(content);
    column->addWidget(plain(translateUi(s, "Note")));
    auto* counter = plain({}, "abNoteCounter");
    auto* edit = noteEdit(counter, initial);
    column->addWidget(edit);
    column->addWidget(counter, 0, Qt::AlignRight);
    auto* bar = thinBar();
    column->addWidget(bar);
    focusOnOpen(s, edit);
    WindowScope* sp = &s;
    auto ok = [sp, id, edit, bar, close] {
      if (bar->isVisible()) return;
      bar->show();
      // The text is copied now and the flow touches no widget afterwards, so it can run in the
      // window's scope and is not tied to the dialog's content.
      sp->spawn(saveNote(sp, id, edit->toPlainText().toStdString(), close), "save note");
    };
    return okCancelDialog(s, titleOf(s, "Edit note"), content, ok, close);
  });
}

void setSharedAbPasswordDialog(WindowScope& scope, const std::string& abName, PeerPtr peer) {
  if (!peer) return;
  showDialog(scope, [abName, peer](WindowScope& s, Close close) -> QWidget* {
    const bool has = !peer->password.empty();
    auto* content = new QWidget;
    Scope* flows = contentFlows(s, content, "shared password");
    content->setObjectName("setSharedAbPasswordDialog");
    auto* column = new QVBoxLayout(content);
    auto* field = new PasswordWidget(s, {});
    field->setObjectName("abSharedPassword");
    column->addWidget(field);
    if (!s.get<AbModel>().current().isPersonal()) column->addWidget(shareWarning(s));
    auto* bar = thinBar();
    column->addWidget(bar);
    WindowScope* sp = &s;
    // Shared by OK and Remove, which passes an empty password. The bar stops a second change while
    // one is running.
    auto set = [sp, flows, abName, peer, bar, close](std::string password) {
      if (bar->isVisible()) return;
      bar->show();
      flows->spawn(saveSharedPassword(sp, flows, abName, peer->id(), std::move(password), bar, close),
                   "shared password");
    };
    auto ok = [field, set] {
      // The disabled button alone is not enough, because Enter reaches this through onSubmit. An
      // empty field does nothing, so clearing a password takes the Remove button.
      if (!field->text().isEmpty()) set(field->text().toStdString());
    };
    std::vector<QWidget*> actions{named(dialogButton(s, "Cancel", close, true), "abCancel")};
    if (has) {
      actions.push_back(named(dialogButton(s, "Remove", [set] { set({}); }, false, std::nullopt,
                                           {.buttonStyle = "background: #F95151;"}),
                              "abRemove"));
    }
    QPushButton* okButton = named(dialogButton(s, "OK", ok), "abOk");
    // The change signal keeps the button in step only from the first edit onwards, so its state
    // for the empty field is set here.
    okButton->setEnabled(false);
    QObject::connect(field->edit(), &QLineEdit::textChanged, okButton,
                     [okButton](const QString& t) { okButton->setEnabled(!t.isEmpty()); });
    actions.push_back(okButton);
    return new CustomAlertDialog(s, {.title = titleOf(s, has ? "Change Password" : "Set shared password"),
                                     .content = content,
                                     .actions = actions,
                                     .onSubmit = ok,
                                     .onCancel = close});
  });
}

void addIdToCurrentAb(WindowScope& scope) {
  AbModel& model = scope.get<AbModel>();
  // A full book opens no dialog and gives no message from here.
  if (model.isCurrentAbFull()) return;
  const std::vector<std::string> tags = model.current().tags.value();
  const bool personal = model.current().isPersonal();
  showDialog(scope, [tags, personal](WindowScope& s, Close close) -> QWidget* {
    auto st = std::make_shared<AddIdState>();
    st->scope = &s;
    st->close = close;
    auto* content = new QWidget;
    st->flows = contentFlows(s, content, "add id");
    content->setObjectName("addIdDialog");
    auto* column = new QVBoxLayout(content);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    column->addLayout(grid);
    // Raised only for rows really added, so the grid has no gaps: a personal book has ID 0, Alias
    // 1, Note 2, Tags 3; otherwise Password takes 2 and the rest move down.
    int row = 0;
    // The field and its error share one cell, so the message appears right under the id and the
    // row grows only while there is one.
    auto* idBox = new QWidget;
    auto* idColumn = new QVBoxLayout(idBox);
    idColumn->setContentsMargins(0, 0, 0, 0);
    auto* id = new QLineEdit;
    id->setObjectName("addIdField");
    st->idController = new IDTextEditingController(id);
    st->id = id;
    idColumn->addWidget(id);
    auto* error = plain({}, "addIdError");
    error->setWordWrap(true);
    error->setStyleSheet("color: #F95151;");
    error->hide();
    st->idError = error;
    idColumn->addWidget(error);
    // Made without plain() because the red star needs rich text; the content is fixed, not user
    // input.
    auto* idLabel = new QLabel("<span style='color:#F95151'>*</span>ID");
    idLabel->setMinimumWidth(100);
    idLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(idLabel, row, 0);
    grid->addWidget(idBox, row++, 1);
    auto* alias = new QLineEdit;
    alias->setObjectName("addIdAlias");
    st->alias = alias;
    labelled(translateUi(s, "Alias"), alias, grid, row++);
    if (!personal) {
      PasswordWidgetOptions po;
      po.autoFocus = false;
      po.title = "";  // the row's label names the field
      auto* password = new PasswordWidget(s, po);
      password->setObjectName("addIdPassword");
      st->password = password;
      labelled(translateUi(s, "Password"), password, grid, row++);
    }
    auto* noteBox = new QWidget;
    auto* noteColumn = new QVBoxLayout(noteBox);
    noteColumn->setContentsMargins(0, 0, 0, 0);
    auto* counter = plain({}, "abNoteCounter");
    auto* note = noteEdit(counter, {});
    // Replaces the name given by noteEdit, so that this field can be told from the one in the note
    // dialog.
    note->setObjectName("addIdNote");
    st->note = note;
    noteColumn->addWidget(note);
    noteColumn->addWidget(counter, 0, Qt::AlignRight);
    labelled(translateUi(s, "Note"), noteBox, grid, row++);
    if (!tags.empty()) labelled(translateUi(s, "Tags"), chipRows(s, tags, st->tags), grid, row++);
    if (!personal) column->addWidget(shareWarning(s));
    auto* bar = thinBar();
    st->bar = bar;
    column->addWidget(bar);
    focusOnOpen(s, id);
    // Spawned in the content's scope, as the flow uses widgets after its await. The guard against
    // double submits sits in submitAddId, not here.
    auto ok = [st] { st->flows->spawn(submitAddId(st), "add id"); };
    return okCancelDialog(s, titleOf(s, "Add ID"), content, ok, close);
  });
}

std::vector<std::string> splitTagNames(const QString& text) {
  std::vector<std::string> names;
  // A run of separators counts as one and empty parts are skipped: "a, b;;c" gives a, b and c.
  // Duplicates are kept, and text made only of separators gives an empty list.
  for (const QString& part : text.trimmed().split(QRegularExpression("[\\s,;\\n]+"), Qt::SkipEmptyParts))
    names.push_back(part.toStdString());
  return names;
}

void abAddTag(WindowScope& scope) {
  showDialog(scope, [](WindowScope& s, Close close) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName("abAddTagDialog");
    auto* column = new QVBoxLayout(content);
    column->addWidget(plain(translateUi(s, "whitelist_sep")));
    auto* edit = new QPlainTextEdit;
    edit->setObjectName("abAddTagField");
    edit->setMaximumHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
    column->addWidget(edit);
    auto* bar = thinBar();
    column->addWidget(bar);
    focusOnOpen(s, edit);
    WindowScope* sp = &s;
    auto ok = [sp, edit, bar, close] {
      bar->show();
      const QString text = edit->toPlainText().trimmed();
      if (text.isEmpty()) {
        close();
        return;
      }
      const std::vector<std::string> names = splitTagNames(text);
      // Both the stored name and its translation are refused, as a tag with either would look like
      // the reserved entry. One such name rejects the whole input and the dialog stays open to
      // correct it.
      for (const std::string& reserved : {std::string(AbName::untagged), translate(*sp, AbName::untagged)}) {
        if (std::find(names.begin(), names.end(), reserved) != names.end()) {
          abRedToast(*sp, "Tag name cannot be \"" + reserved + "\"");
          bar->hide();
          return;
        }
      }
      // Runs in the window's scope because the dialog closes on the next line without waiting; in
      // the content's scope the flow would end with it.
      sp->spawn(sp->get<AbModel>().addTags(names), "add tags");
      close();
    };
    // The filter is a child of the field it watches and so goes with it.
    edit->installEventFilter(new SubmitOnEnter(edit, ok));
    return okCancelDialog(s, titleOf(s, "Add Tag"), content, ok, close);
  });
}

}  // namespace zr
