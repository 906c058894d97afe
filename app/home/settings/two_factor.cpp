/*
 * Builds the settings card for two-step verification and runs the dialogs behind it: enrolment,
 * the bot token and the trusted devices. A toggle row starts change2fa or changeBot, which read
 * the store and then either switch the option off or open a dialog. The flow of that dialog asks
 * the core to verify, closes the dialog on success and runs the callback, which the card uses to
 * rebuild the tab. Widgets and flows share a state object per dialog; they write to it first and
 * then refresh or notify, so the widgets follow the state.
 */
#include "home/settings/two_factor.h"
#include "bridge/outside_json.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/prompts/connection_prompts.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "home/settings/settings_log.h"
#include "home/settings/settings_tab.h"
#include "session/ffi.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolTip>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;
constexpr int64_t kDayMs = 86'400'000;
constexpr int kQrSize = 160;

// Plain text keeps the shown string from being read as markup, and mouse selection lets the user
// copy it, which matters for the enrolment secret.
QLabel* smallText(const QString& text, const char* name) {
  auto* l = new QLabel(text);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = l->font();
  f.setPixelSize(12);
  l->setFont(f);
  return l;
}

// A check box with its label; a click on the box or anywhere on the row asks for the
// opposite of what it shows, and the caller decides what is stored.
class ToggleRow : public QWidget {
public:
  // `indent` is added to the base margin of 10, so the bot row with its 20 starts at 30 and reads
  // as a child of the row above.
  ToggleRow(WindowScope& scope, const char* name, bool checked, const std::string& label, bool enabled,
            std::function<void(bool wanted)> onToggle, int indent = 0)
      : enabled_(enabled), onToggle_(std::move(onToggle)) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    // Indented as the tab's other check rows.
    row->setContentsMargins(10 + indent, 0, 0, 0);
    box_ = new QCheckBox;
    box_->setObjectName("toggleBox");
    box_->setChecked(checked);
    box_->setEnabled(enabled);
    row->addWidget(box_);
    auto* text = new QLabel(qtranslate(scope, label));
    text->setTextFormat(Qt::PlainText);
    applyDisabledTextColor(scope, text, enabled);
    row->addWidget(text, 1);
    connect(box_, &QCheckBox::clicked, this, [this](bool) {
      // The box follows the store, not the click.
      const bool wanted = box_->isChecked();
      // Qt has flipped the box before clicked fires, so its state is already the wanted one.
      // setChecked() puts the old state back without another clicked signal, and the box changes
      // for good when a rebuild reads the store.
      box_->setChecked(!wanted);
      ask(wanted);
    });
  }
  QCheckBox* box() const { return box_; }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Here the box has not flipped, so the wanted state is the opposite of what it shows.
    if (e->button() == Qt::LeftButton) ask(!box_->isChecked());
  }

private:
  void ask(bool wanted) {
    // The row widget itself stays enabled when the box is disabled, so a click beside the box
    // still arrives and has to be stopped here.
    if (enabled_ && onToggle_) onToggle_(wanted);
  }
  bool enabled_;
  std::function<void(bool)> onToggle_;
  QCheckBox* box_;
};

// Shows `text` as the widget's tooltip after the pointer has rested on it for 300 ms, on the
// window's clock (the toolkit's own delay is longer and not ours to set per widget).
class HoverTip : public QObject {
public:
  HoverTip(WindowScope& scope, QWidget* target, QString text)
      : QObject(target), scope_(scope), target_(target), text_(std::move(text)) {
    target->setProperty("hoverTip", text_);
    target->installEventFilter(this);
  }

protected:
  // Returning false lets the target handle its own enter and leave events as well.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter) {
      // The timer goes with this object, which goes with its target.
      QWidget* w = target_;
      const QString text = text_;
      timer_ = scope_.clock().singleShot(std::chrono::milliseconds(300), [w, text] {
        // The pointer is tested again when the time is up, since the tooltip is placed at the
        // cursor and belongs there only while the cursor is over the widget.
        if (w->underMouse()) QToolTip::showText(QCursor::pos(), text, w);
        w->setProperty("hoverTipShown", true);
      });
    } else if (e->type() == QEvent::Leave) {
      // A pointer that leaves after 200 ms cancels the wait, so merely crossing the row shows
      // nothing.
      timer_.cancel();
      target_->setProperty("hoverTipShown", false);
      QToolTip::hideText();
    }
    return false;
  }

private:
  WindowScope& scope_;
  QWidget* target_;
  QString text_;
  TimerHandle timer_;
};

// What the enrolment dialog shows; its field and its verification write it.
struct EnrolState {
  QString error;
  std::function<void()> refresh;
};

// A flow of the dialog (`flows`), like the next: it ends when the dialog goes.
QCoro::Task<> verify2fa(WindowScope* scope, Scope* flows, std::shared_ptr<EnrolState> state,
                        std::function<void(std::optional<bool>)> close, std::function<void()> callback, QString code) {
  // The string lives in the coroutine's frame, so a reference to it held by the call stays valid
  // until the answer comes. The later flows keep their arguments in named locals in the same way.
  const std::string text = code.trimmed().toStdString();
  // The wait is bound to the dialog's scope, because the code after it uses `close` and `refresh`,
  // which reach into the dialog's widgets.
  auto verifying = guardedBy(*flows, bindOf(*scope).mainVerify2Fa(text));
  const bool ok = co_await std::move(verifying);
  if (ok) {
    close(true);
    if (callback) callback();
    co_return;
  }
  // A wrong code leaves the dialog open with the error under the field, ready for another try.
  state->error = qtranslate(*scope, "wrong-2fa-code");
  if (state->refresh) state->refresh();
}

// What the bot dialog shows.
struct BotState {
  QString error;
  bool busy = false;
  std::function<void()> refresh;
};

// The core answers with a string: empty means the token was accepted, anything else is a message
// key that is translated for the user. `busy` is reset only on refusal, to bring the OK button
// back; on success the dialog closes.
QCoro::Task<> verifyBot(WindowScope* scope, Scope* flows, std::shared_ptr<BotState> state,
                        std::function<void(std::optional<bool>)> close, std::function<void()> callback, QString token) {
  const std::string text = token.toStdString();
  auto verifying = guardedBy(*flows, bindOf(*scope).mainVerifyBot(text));
  const std::string answer = co_await std::move(verifying);
  if (answer.empty()) {
    close(true);
    if (callback) callback();
    co_return;
  }
  state->error = qtranslate(*scope, answer);
  state->busy = false;
  if (state->refresh) state->refresh();
}

// What the manage dialog works on: the list read at opening and the selection.
struct ManageState {
  Observable<std::vector<TrustedDevice>> devices;
  // Devices are selected by their hwid bytes rather than by row number, so the selection keeps its
  // meaning when the table is built anew.
  Observable<std::vector<std::vector<int>>> selected;
};

// On the window's scope: started from the confirmation over the dialog, it stores the removal
// even when the dialog went meanwhile. The dialog's table and button follow the state through
// subscriptions that go with them, so a dialog gone hears nothing.
QCoro::Task<> deleteSelected(WindowScope* scope, std::shared_ptr<ManageState> state) {
  // This is a copy, so clicks made while the core works do not change what is being removed or
  // what is kept below.
  const auto selected = state->selected();
  if (selected.empty()) co_return;
  Corvidex& bind = bindOf(*scope);
  std::vector<TrustedDevice> kept;
  // The selection is filled from the hwids of the list, so equal sizes are taken to mean all
  // devices. One call then clears the store and `kept` stays empty.
  if (selected.size() == state->devices().size()) {
    co_await bind.mainClearTrustedDevices();
  } else {
    // The request is an array of byte arrays: two devices with hwids 1, 2 and 3, 4 are sent as
    // [[1,2],[3,4]].
    OJson request = OJson::array();
    for (const auto& hwid : selected) request.push_back(hwid);
    const std::string text = request.dump();
    auto removing = bind.mainRemoveTrustedDevices(text);
    co_await std::move(removing);
    for (const auto& d : state->devices())
      if (std::find(selected.begin(), selected.end(), d.hwid) == selected.end()) kept.push_back(d);
  }
  // Both values are assigned before either is announced, because a table rebuild reads the two
  // together and would otherwise pair the new list with the old selection.
  state->devices.assign(std::move(kept));
  state->selected.assign({});
  state->devices.notify();
  state->selected.notify();
}

void enrolDialog(WindowScope& scope, const QString& provisioning, std::function<void()> callback) {
  WindowScope* s = &scope;
  const QString secret = provisioningSecret(provisioning);
  auto state = std::make_shared<EnrolState>();
  OverlayDialogManager::Builder<bool> builder = [s, state, provisioning, secret,
                                                 callback](DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(smallText(qtranslate(*s, "enable-2fa-desc"), "enable2faDesc"));
    auto* qr = new QLabel;
    qr->setObjectName("twoFactorQr");
    qr->setFixedSize(kQrSize, kQrSize);
    qr->setStyleSheet("background: white;");
    // If no code could be made, the image is null and the label stays a white square; the secret
    // below it can still be typed in by hand.
    qr->setPixmap(QPixmap::fromImage(qrCodeImage(provisioning, kQrSize)));
    column->addWidget(qr, 0, Qt::AlignHCenter);
    column->addWidget(smallText(secret, "twoFactorSecret"));
    auto close = ctx.close;
    Scope* flows = &ownedFlows(*s, content, "two-step dialog");
    // The button starts with an empty handler because the real one, `run`, needs objects made
    // further down. It is connected once they exist.
    auto* ok = dialogButton(*s, "OK", [] {});
    ok->setObjectName("twoFactorOk");
    // The field takes `run` in its constructor while `run` needs the field. This shared slot
    // breaks the circle: it is null until the field is made, and until then `run` returns at once.
    auto holder = std::make_shared<Dialog2FaField*>(nullptr);
    auto run = [s, flows, state, close, callback, holder] {
      // The field can call `run` by itself, without the OK button, so the disabled button alone
      // would not hold back an unfinished code.
      if (!*holder || !(*holder)->isReady()) return;
      flows->spawn(verify2fa(s, flows, state, close, callback, (*holder)->text()), "verify 2fa");
    };
    // The field's callback and `refresh` use this raw pointer. A shared one inside `refresh` would
    // make the state own itself and never be freed; `run`, held by the OK button, keeps the state
    // alive instead.
    EnrolState* st = state.get();
    auto* field = new Dialog2FaField(
        *s,
        [st] {
          st->error.clear();
          // The test covers a call from the field before `refresh` is set below.
          if (st->refresh) st->refresh();
        },
        qtranslate(*s, "Verification code"), std::nullopt, [run] { run(); });
    *holder = field;
    column->addWidget(field);
    state->refresh = [st, field, ok] {
      field->codeField()->setErrorText(st->error.isEmpty() ? std::nullopt : std::optional<QString>(st->error));
      ok->setEnabled(field->isReady());
    };
    QObject::connect(ok, &QPushButton::clicked, ok, run);
    CustomAlertDialogOptions o;
    auto* title = new QLabel(qtranslate(*s, "enable-2fa-title"));
    title->setTextFormat(Qt::PlainText);
    o.title = title;
    o.content = content;
    auto* cancel = dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true);
    cancel->setObjectName("twoFactorCancel");
    o.actions = {cancel, ok};
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("enable2faDialog");
    // The first refresh sets the OK button to match the field, which has no finished code yet.
    state->refresh();
    return frame;
  };
  auto shown = scope.get<FFI>().dialogManager().show<bool>(std::move(builder));
  // The result is dropped, since verify2fa has already run the callback on success and a cancelled
  // dialog changes nothing.
  shown.onComplete([] {});
}

void botDialog(WindowScope& scope, std::function<void()> callback) {
  WindowScope* s = &scope;
  auto state = std::make_shared<BotState>();
  OverlayDialogManager::Builder<bool> builder = [s, state, callback](DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(smallText(qtranslate(*s, "enable-bot-desc"), "enableBotDesc"));
    auto* field = new QLineEdit;
    field->setObjectName("botTokenField");
    field->setPlaceholderText(qtranslate(*s, "Token"));
    // No suggestions, no input-method history: the token is a secret.
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    column->addWidget(field);
    auto* error = new QLabel;
    error->setObjectName("botError");
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet("color: #D32F2F;");
    column->addWidget(error);
    auto close = ctx.close;
    Scope* flows = &ownedFlows(*s, content, "bot dialog");
    BotState* st = state.get();
    auto submit = [s, flows, state, st, field, close, callback] {
      // One verification runs at a time: a further submit is ignored until the answer resets
      // `busy`.
      if (st->busy) return;
      const QString token = field->text().trimmed();
      if (token.isEmpty()) return;
      st->busy = true;
      st->error.clear();
      // No null test is needed: `submit` runs on a click, and by then the builder has set
      // `refresh`.
      st->refresh();
      flows->spawn(verifyBot(s, flows, state, close, callback, token), "verify bot");
    };
    auto* ok = dialogButton(*s, "OK", submit);
    ok->setObjectName("botOk");
    auto* progress = new QProgressBar;
    progress->setObjectName("botProgress");
    // A range from 0 to 0 makes Qt draw a moving busy bar with no percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(60, 6);
    // The OK button and the progress bar take turns: exactly one of them is meant to be visible,
    // depending on `busy`. The raw state pointer avoids an ownership cycle here too.
    state->refresh = [st, error, ok, progress] {
      error->setText(st->error);
      error->setVisible(!st->error.isEmpty());
      ok->setVisible(!st->busy);
      progress->setVisible(st->busy);
    };
    CustomAlertDialogOptions o;
    auto* title = new QLabel(qtranslate(*s, "Telegram bot"));
    title->setTextFormat(Qt::PlainText);
    o.title = title;
    o.content = content;
    o.actions = {dialogButton(*s, "Cancel", [close] { close(std::nullopt); }, true), ok, progress};
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("botDialog");
    state->refresh();
    field->setFocus();
    return frame;
  };
  auto shown = scope.get<FFI>().dialogManager().show<bool>(std::move(builder));
  shown.onComplete([] {});
}

}  // namespace

// Throws on a missing key, a wrong type or a byte outside 0 to 255, so a device is either read
// whole or not at all. The integer tests are explicit because the JSON library would otherwise
// convert 1.5 or true to 1 without complaint.
TrustedDevice TrustedDevice::fromJson(const OJson& j) {
  TrustedDevice d;
  for (const auto& b : j.at("hwid")) {
    if (!b.is_number_integer()) throw std::invalid_argument("hwid byte is not an integer");
    const int64_t v = b.get<int64_t>();
    if (v < 0 || v > 255) throw std::invalid_argument("hwid byte out of range");
    d.hwid.push_back(static_cast<int>(v));
  }
  if (!j.at("time").is_number_integer()) throw std::invalid_argument("time is not an integer");
  d.time = j.at("time").get<int64_t>();
  d.id = j.at("id").get<std::string>();
  d.name = j.at("name").get<std::string>();
  d.platform = j.at("platform").get<std::string>();
  return d;
}

// Rounds to the nearest day by adding half a day before dividing. With 36 hours left, 129,600,000
// + 43,200,000 gives exactly 2 days; with 35 hours it gives 1, and below 12 hours 0. A time
// already past also gives "0", never a negative number.
std::string TrustedDevice::daysRemaining(int64_t nowMs) const {
  const int64_t remaining = time + kTrustedDeviceMs - nowMs;
  if (remaining < 0) return "0";
  return std::to_string((remaining + kDayMs / 2) / kDayMs);
}

// Never fails on a bad answer: an empty one or one that is not an array gives an empty list.
// Reading stops at the first bad entry, and the devices read before it are kept.
std::vector<TrustedDevice> parseTrustedDevices(const std::string& answer) {
  std::vector<TrustedDevice> out;
  try {
    if (!answer.empty()) {
      const OJson list = parseOutsideJson(answer);
      if (list.is_array())
        for (const auto& item : list) out.push_back(TrustedDevice::fromJson(item));
    }
  } catch (const nlohmann::json::exception& e) {
    // Its text may quote the answer: only its number goes to the log.
    qCDebug(lcHomeSettings) << "trusted devices: unreadable answer, json error" << e.id;
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings) << "trusted devices:" << e.what();
  }
  // Newest first; devices with equal times keep the order of the answer.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
  return out;
}

// A failed call is logged and leaves the answer empty, so the caller gets an empty list instead of
// an exception.
QCoro::Task<std::vector<TrustedDevice>> getTrustedDevices(WindowScope& scope) {
  std::string answer;
  try {
    answer = co_await bindOf(scope).mainGetTrustedDevices();
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings) << "trusted devices:" << e.what();
  }
  co_return parseTrustedDevices(answer);
}

// Takes what follows "secret=" up to the next "&" or the end: "secret=ABC&digits=6" gives "ABC".
// The value is returned as written, without percent decoding, and a text with no match gives a
// null string.
QString provisioningSecret(const QString& provisioning) {
  static const QRegularExpression pattern(QStringLiteral("secret=([^&]+)"));
  const auto m = pattern.match(provisioning);
  return m.hasMatch() ? m.captured(1) : QString();
}

QImage qrCodeImage(const QString& text, int size) {
  const QByteArray utf8 = text.toUtf8();
  // Version 0 lets the library pick the smallest code that holds the text. The result is ours to
  // free, and null means encoding failed, in which case the caller gets a null image.
  QRcode* code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L);
  if (!code) return {};
  const int modules = code->width;
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // A quiet zone of two modules on each side, as readers want.
    const double cell = double(size) / (modules + 4);
    // With 21 modules and a size of 160, a cell is 160 / 25 = 6.4 pixels, and the first module
    // starts at 12.8. Only the lowest bit of a module's byte tells black from white, hence the
    // mask.
    for (int y = 0; y < modules; ++y)
      for (int x = 0; x < modules; ++x)
        if (code->data[y * modules + x] & 1) p.drawRect(QRectF((x + 2) * cell, (y + 2) * cell, cell, cell));
  }
  QRcode_free(code);
  return image;
}

// The direction comes from the store at the time of the call, not from the click. When
// verification is on, it is switched off and the trusted devices are cleared with it; otherwise a
// new secret is generated and the enrolment dialog opens.
QCoro::Task<> change2fa(WindowScope& scope, std::function<void()> callback) {
  Corvidex& bind = bindOf(scope);
  if (bind.mainHasValid2FaSync()) {
    const std::string key = "2fa", off;
    auto writing = bind.mainSetOption(key, off);
    co_await std::move(writing);
    co_await bind.mainClearTrustedDevices();
    // Runs after both writes, so a tab rebuilt by it reads the final state. An exception from
    // either write skips it.
    if (callback) callback();
    co_return;
  }
  const std::string provisioning = co_await bind.mainGenerate2Fa();
  enrolDialog(scope, qs(provisioning), std::move(callback));
}

// Follows the store in the same way as change2fa. When the dialog opens, the callback passes to it
// and runs only after the token is accepted, so cancelling leaves the tab as it is.
QCoro::Task<> changeBot(WindowScope& scope, std::function<void()> callback) {
  Corvidex& bind = bindOf(scope);
  if (bind.mainHasValidBotSync()) {
    const std::string key = "bot", off;
    auto writing = bind.mainSetOption(key, off);
    co_await std::move(writing);
    if (callback) callback();
    co_return;
  }
  botDialog(scope, std::move(callback));
}

TrustedDevicesTable::TrustedDevicesTable(WindowScope& scope, Observable<std::vector<TrustedDevice>>& devices,
                                         Observable<std::vector<std::vector<int>>>& selected, QWidget* parent)
    : QWidget(parent), scope_(scope), devices_(devices), selected_(selected) {
  setObjectName("trustedDevicesTable");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  // The first build is direct; the subscriptions serve later changes. The table keeps references
  // to both observables, so their owner must outlive it.
  rebuild();
  devicesSub_ = devices_.listen([this](const auto&) { rebuild(); });
  selectedSub_ = selected_.listen([this](const auto&) { rebuild(); });
}

// Rows count devices from 0, without the heading; a row out of range gives null.
QCheckBox* TrustedDevicesTable::rowBox(int row) const {
  return row >= 0 && row < rowCount() ? rowBoxes_[size_t(row)] : nullptr;
}

QStringList TrustedDevicesTable::rowTexts(int row) const {
  return row >= 0 && row < rowCount() ? rowTexts_[size_t(row)] : QStringList();
}

// The test for an empty selection matters with no devices: both sizes are then 0 and the box would
// show as checked. setChecked() emits no clicked signal, so this does not start another selection
// change.
void TrustedDevicesTable::setSelectAll() {
  const auto& sel = selected_();
  selectAll_->setChecked(!sel.empty() && sel.size() == devices_().size());
}

void TrustedDevicesTable::rebuild() {
  // A click on a box inside the old grid may be what runs this, so the grid is only hidden now and
  // deleted on a later turn.
  if (grid_) {
    grid_->hide();
    grid_->deleteLater();
  }
  rowBoxes_.clear();
  rowTexts_.clear();
  grid_ = new QWidget;
  auto* grid = new QGridLayout(grid_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  selectAll_ = new QCheckBox;
  selectAll_->setObjectName("selectAllDevices");
  connect(selectAll_, &QCheckBox::clicked, this, [this](bool checked) {
    std::vector<std::vector<int>> all;
    if (checked)
      for (const auto& d : devices_()) all.push_back(d.hwid);
    selected_.assign(std::move(all));
    selected_.notify();
  });
  grid->addWidget(selectAll_, 0, 0);
  int column = 1;
  for (const char* head : {"Platform", "ID", "Username", "Days remaining"}) {
    auto* h = new QLabel(qtranslate(scope_, head));
    h->setTextFormat(Qt::PlainText);
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    grid->addWidget(h, 0, column++);
  }
  // Read once, so all rows count their days from the same moment.
  const int64_t now = scope_.clock().nowMs();
  int row = 1;
  for (const auto& d : devices_()) {
    const auto& sel = selected_();
    auto* box = new QCheckBox;
    box->setObjectName("deviceBox");
    box->setChecked(std::find(sel.begin(), sel.end(), d.hwid) != sel.end());
    // A copy for the handler, since `d` refers into a list that may be replaced before the click.
    const std::vector<int> hwid = d.hwid;
    connect(box, &QCheckBox::clicked, this, [this, hwid](bool checked) {
      auto next = selected_();
      // Removing the hwid before adding it keeps it in the selection at most once, which the size
      // comparisons with the device list depend on.
      next.erase(std::remove(next.begin(), next.end(), hwid), next.end());
      if (checked) next.push_back(hwid);
      selected_.assign(std::move(next));
      selected_.notify();
    });
    grid->addWidget(box, row, 0);
    const QStringList texts{qs(d.platform), qs(d.id), qs(d.name), qs(d.daysRemaining(now))};
    for (int c = 0; c < texts.size(); ++c) {
      auto* cell = new QLabel(texts[c]);
      cell->setTextFormat(Qt::PlainText);
      grid->addWidget(cell, row, c + 1);
    }
    rowBoxes_.push_back(box);
    rowTexts_.push_back(texts);
    ++row;
  }
  // Columns 2 and 3, the ID and the user name, share the spare width.
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(3, 1);
  layout()->addWidget(grid_);
  setSelectAll();
}

QCoro::Task<> manageTrustedDeviceDialog(WindowScope& scope) {
  WindowScope* s = &scope;
  auto state = std::make_shared<ManageState>();
  auto reading = getTrustedDevices(scope);
  // The list is read before the dialog is built, so the dialog opens already filled; a failed read
  // opens it with an empty table.
  auto devices = co_await std::move(reading);
  state->devices.assign(std::move(devices));
  OverlayDialogManager::Builder<bool> builder = [s, state](DialogContext<bool>& ctx) -> QWidget* {
    auto* table = new TrustedDevicesTable(*s, state->devices, state->selected);
    auto close = ctx.close;
    auto remove = [s, state] {
      auto& dialogs = s->get<FFI>().dialogManager();
      CommonConfirmDialog(dialogs, translate(*s, "Confirm Delete") + "?",
                          [s, state] { s->spawn(deleteSelected(s, state), "remove trusted devices"); });
    };
    auto* del = dialogButton(*s, "Delete", remove);
    del->setObjectName("deleteTrustedDevices");
    // The subscription goes with the button.
    auto follow = [del](const std::vector<std::vector<int>>& sel) { del->setEnabled(!sel.empty()); };
    // Called once by hand for the opening state: nothing is selected, so Delete starts disabled.
    follow(state->selected());
    // The shared pointer lets the handler for the button's destruction hold the subscription and
    // end it there.
    auto sub = std::make_shared<Subscription>(state->selected.listen(follow));
    QObject::connect(del, &QObject::destroyed, [sub] { sub->reset(); });
    CustomAlertDialogOptions o;
    auto* title = new QLabel(qtranslate(*s, "Manage trusted devices"));
    title->setTextFormat(Qt::PlainText);
    o.title = title;
    o.content = table;
    auto* closeButton = dialogButton(*s, "Close", [close] { close(std::nullopt); }, true);
    closeButton->setObjectName("closeTrustedDevices");
    o.actions = {del, closeButton};
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("trustedDevicesDialog");
    return frame;
  };
  auto shown = scope.get<FFI>().dialogManager().show<bool>(std::move(builder));
  co_await std::move(shown);
}

// The rows depend on the store: the bot and trusted device rows appear only with verification on,
// and the manage row only with trusted devices enabled as well. When `locked`, the rows are shown
// but disabled.
QWidget* twoFactorCard(WindowScope& scope, bool locked, std::function<void()> rebuildTab) {
  Corvidex& bind = bindOf(scope);
  WindowScope* s = &scope;
  const bool has2fa = bind.mainHasValid2FaSync();
  std::vector<QWidget*> rows;
  rows.push_back(new ToggleRow(scope, "twoFactorRow", has2fa, "enable-2fa-title", !locked, [s, rebuildTab](bool on) {
    if (on) {
      s->spawn(change2fa(*s, rebuildTab), "enable 2fa");
      return;
    }
    // Switching off asks first, while switching on goes straight to the enrolment dialog, which
    // can itself be cancelled.
    CommonConfirmDialog(s->get<FFI>().dialogManager(), translate(*s, "cancel-2fa-confirm-tip"),
                        [s, rebuildTab] { s->spawn(change2fa(*s, rebuildTab), "disable 2fa"); });
  }));
  if (has2fa) {
    const bool hasBot = bind.mainHasValidBotSync();
    auto* bot = new ToggleRow(
        scope, "botRow", hasBot, "Telegram bot", !locked,
        [s, rebuildTab](bool on) {
          if (on) {
            s->spawn(changeBot(*s, rebuildTab), "set bot");
            return;
          }
          CommonConfirmDialog(s->get<FFI>().dialogManager(), translate(*s, "cancel-bot-confirm-tip"),
                              [s, rebuildTab] { s->spawn(changeBot(*s, rebuildTab), "remove bot"); });
        },
        20);
    // The tip is a child of its row and is deleted with it, so no pointer is kept.
    new HoverTip(scope, bot, qtranslate(scope, "enable-bot-tip"));
    rows.push_back(bot);
    OptionCheckBoxOptions o;
    o.isServer = true;
    o.enabled = !locked;
    // The option decides whether the manage row exists, so a change needs the tab rebuilt.
    o.update = [rebuildTab](bool) { rebuildTab(); };
    auto* trusted = new OptionCheckBox(scope, "Enable trusted devices", "enable-trusted-devices", std::move(o));
    new HoverTip(scope, trusted, qtranslate(scope, "enable-trusted-devices-tip"));
    trusted->setContentsMargins(20, 0, 0, 0);
    rows.push_back(trusted);
    if (scope.get<Options>().mainGetBoolOptionSync("enable-trusted-devices")) {
      SettingButtonOptions bo;
      bo.enabled = !locked;
      auto* manage = settingButton(
          scope, "Manage trusted devices", [s] { s->spawn(manageTrustedDeviceDialog(*s), "trusted devices"); }, bo);
      manage->setObjectName("manageTrustedDevicesRow");
      rows.push_back(manage);
    }
  }
  auto* card = settingsCard(scope, "2FA", rows);
  card->setObjectName("twoFactorCard");
  return card;
}

}  // namespace zr
