/*
 * Runs one port-forward session for a peer and shows it as a page. The constructor starts the
 * session, registers it with the window and builds either an editable rule list or the RDP row.
 * The core owns the rules: adding or removing one awaits a core call, then refreshTunnelConfig
 * reads the stored configuration and showRules rebuilds the rows. Those flows run in flows_, which
 * the destructor closes, while the session's close runs in the window's scope and can outlast the
 * page. endSession empties ffi_, so handlers that may run later test it first.
 */
#include "transfer/portforward/port_forward_page.h"

#include "bridge/outside_json.h"
#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/tabs/action_icon.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/theme/theme_controller.h"
#include "session/ffi.h"
#include "transfer/portforward/port_forward_log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zr {

Q_LOGGING_CATEGORY(lcPortForward, "zr.transfer.portforward")

namespace {

// A core call awaited as a task of the window: a call the core never answers then holds
// nothing once the window closes.
template <class T>
CoreFuture<T> guardedCall(Scope& scope, CoreFuture<T> call) {
  // The future goes in as a parameter, which the coroutine frame keeps. The lambda itself is a
  // temporary that is gone after this statement, so a capture would dangle at a later resume.
  return guardedBy(scope, [](CoreFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(call)));
}


constexpr int kHeaderHeight = 25;
constexpr int kRowHeight = 60;
constexpr int kGapWidth = 30;
// The header, the add row and the rule rows use this width for their last column, which keeps the
// stretched columns before it aligned.
constexpr int kActionWidth = 100;
constexpr int kTextIndent = 20;
constexpr int kPromptHeight = 45;

void logLine(const std::string& line) { qCDebug(lcPortForward).noquote() << QString::fromStdString(line); }

// A right arrow, as the gap column of the add row and the protocol row shows it.
QLabel* arrowCell(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName("forwardArrow");
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(parent->palette().color(QPalette::WindowText), 2));
  p.drawLine(QPointF(3, 10), QPointF(17, 10));
  p.drawLine(QPointF(11, 4), QPointF(17, 10));
  p.drawLine(QPointF(11, 16), QPointF(17, 10));
  // The painter has to let go of the pixmap before the label takes its copy.
  p.end();
  l->setPixmap(pm);
  l->setAlignment(Qt::AlignCenter);
  l->setFixedWidth(kGapWidth);
  return l;
}

// As wide as the arrow's cell, so rows without an arrow keep their columns under those that have
// one.
QWidget* gapCell(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setFixedWidth(kGapWidth);
  return w;
}

// Plain text only: hosts come from the stored configuration.
QLabel* textCell(const QString& text, int size, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setContentsMargins(kTextIndent, 0, 0, 0);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont f = l->font();
  f.setPixelSize(size);
  l->setFont(f);
  // Ignored takes the text's width out of the layout: the stretch factors alone divide the row,
  // and a long host is cut off instead of widening its column.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

// A row of the given height and background.
QWidget* row(const QString& name, int height, const QString& background, QHBoxLayout*& layout, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  // A plain QWidget paints a style sheet's background only with this attribute.
  w->setAttribute(Qt::WA_StyledBackground);
  // The selector names the row, so the background does not spread to the widgets inside it.
  w->setStyleSheet("#" + name + "{background:" + background + ";}");
  w->setFixedHeight(height);
  layout = new QHBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return w;
}

// Style sheets read eight hex digits with alpha first: 0xFFF4F5F6 becomes "#fff4f5f6".
QString rgb(QRgb c) { return QColor::fromRgba(c).name(QColor::HexArgb); }

// A field in its equal share, 10 pixels in from every side.
// The header row over the ports' columns; `layout` is its row, for columns after them.
QWidget* portsHeader(WindowScope& scope, QHBoxLayout*& layout, QWidget* parent) {
  auto* header = row("portForwardHeader", kHeaderHeight, "palette(window)", layout, parent);
  layout->addWidget(textCell(translateUi(scope, "Local Port"), 13, header), 1);
  layout->addWidget(gapCell(header));
  layout->addWidget(textCell(translateUi(scope, "Remote Host"), 13, header), 1);
  layout->addWidget(textCell(translateUi(scope, "Remote Port"), 13, header), 1);
  return header;
}

QWidget* fieldCell(QLineEdit* field, QWidget* parent) {
  auto* cell = new QWidget(parent);
  auto* l = new QHBoxLayout(cell);
  l->setContentsMargins(10, 10, 10, 10);
  l->addWidget(field);
  // With the field's own width ignored, equal stretch gives equal columns, in line with the
  // header's text cells.
  cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return cell;
}

// An empty field gives no value, because toInt fails on it. The range is not checked here;
// applyPortFilter holds typed text to it.
std::optional<int> portOf(const QLineEdit* field) {
  bool ok = false;
  const int v = field->text().toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

// Takes the session by value: the coroutine frame keeps it alive until close() has finished, even
// after the page has let go of it.
QCoro::Task<> closeSession(std::shared_ptr<FFI> ffi) { co_await ffi->close(); }

}  // namespace

// Has one alternative for each span of numbers. 65536 fails because 655[0-2]\d stops at the 3 and
// 6553[0-5] at the last 6. anchoredPattern demands the whole text, where a bare $ would also allow
// a newline at the end.
bool isPortText(const QString& text) {
  static const QRegularExpression port(QRegularExpression::anchoredPattern(
      "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
  return port.match(text).hasMatch();
}

void applyPortFilter(QLineEdit* field) {
  QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString& text) {
    // clear() does not emit textEdited, so the handler does not call itself. The whole field goes,
    // not just the last key: a 5 typed after 65535 leaves nothing.
    if (!isPortText(text)) field->clear();
  });
}

PortForwardPage::PortForwardPage(WindowScope& scope, PortForwardPageParams params, QWidget* parent)
    : QWidget(parent), scope_(&scope), params_(std::move(params)) {
  setObjectName("portForwardPage");
  // The session: started for this peer as a port forward, registered for the window.
  ffi_ = std::make_shared<FFI>(scope);
  StartArgs a;
  a.isPortForward = true;
  a.isRdp = params_.isRDP;
  a.password = params_.password;
  a.isSharedPassword = params_.isSharedPassword;
  a.forceRelay = params_.forceRelay;
  a.connToken = params_.connToken;
  ffi_->start(params_.id, a);
  // Needs the session first, because the session's scope is the parent of this one.
  flows_ = std::make_unique<Scope>(ffi_->sessionScope(), "port forward page");
  // endSession looks this entry up by the same name, so the two have to change together.
  scope.locator().put<FFI>(ffi_, "pf_" + params_.id);
  // The session's dialogs show over this tab only.
  ffi_->dialogManager().overlayState()->mount(this);
  logLine("Port forward page init success with id " + params_.id);
  // Once the page is up, the window's title follows the new tab.
  std::weak_ptr<DesktopTabController> tabs = params_.tabController;
  const std::string id = params_.id;
  // Holds a weak pointer and a copy of the id instead of the page, since the tabs or the page may
  // be gone when this runs.
  scope.later([tabs, id] {
    if (auto t = tabs.lock(); t && t->onSelected) t->onSelected(id);
  });
  // The session ends with its window, while the window's objects still exist.
  connect(&scope, &WindowScope::closing, this, [this] { endSession(); });

  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#portForwardPage{background:palette(window);}");
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(20, 20, 20, 20);
  frame->setSpacing(0);
  prompt_ = new QWidget(this);
  prompt_->setObjectName("portForwardPrompt");
  prompt_->setAttribute(Qt::WA_StyledBackground);
  prompt_->setStyleSheet("#portForwardPrompt{background:#007F00;}");
  prompt_->setFixedHeight(kPromptHeight);
  auto* lines = new QVBoxLayout(prompt_);
  lines->setContentsMargins(0, 2, 0, 2);
  lines->setSpacing(0);
  auto* listening = new QLabel(translateUi(scope, "Listening ..."), prompt_);
  listening->setObjectName("listeningText");
  listening->setStyleSheet("color:white;font-size:16px;");
  auto* tip = new QLabel(translateUi(scope, "not_close_tcp_tip"), prompt_);
  tip->setObjectName("notCloseTip");
  tip->setStyleSheet("color:#DDDDDD;font-size:10px;");
  for (QLabel* l : {listening, tip}) {
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    lines->addWidget(l);
  }
  frame->addWidget(prompt_);
  frame->addSpacing(8);
  auto* box = new QWidget(this);
  box->setObjectName("portForwardBox");
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet("#portForwardBox{background:palette(base);border:1px solid #CCCCCC;}");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  frame->addWidget(box, 1);
  if (params_.isRDP) {
    buildRdpView(column);
  } else {
    buildTunnelList(column);
    refreshTunnelConfig();
  }
  // refreshTunnelConfig returns before showRules when the stored list is unusable, and the RDP
  // branch does not call it, so the strip's visibility is settled here for those cases.
  showRules();
}

PortForwardPage::~PortForwardPage() {
  // The flows end first, so that no coroutine resumes on a page that is being destroyed; then
  // comes the session whose scope they live in.
  if (flows_) flows_->close();
  endSession();
}

void PortForwardPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!params_.isRDP) refreshTunnelConfig();
}

// Runs on the window's closing signal and again from the destructor. Moving ffi_ out at once makes
// the second call return early, and click handlers that test ffi_ do nothing from then on.
void PortForwardPage::endSession() {
  if (!ffi_) return;
  std::shared_ptr<FFI> ffi = std::move(ffi_);
  ffi->dialogManager().dismissAll();
  // Without a window there is no scope to run the close in, so the reference is just dropped.
  if (!scope_) return;
  // Removes the entry only if it is this very session; another page for the same peer may have put
  // its own under that name.
  if (scope_->locator().tryFind<FFI>("pf_" + params_.id) == ffi) scope_->locator().remove<FFI>("pf_" + params_.id);
  // Spawned in the window's scope so that the close does not end with the page's flows.
  scope_->spawn(closeSession(std::move(ffi)), "close port-forward session");
}

void PortForwardPage::buildTunnelList(QVBoxLayout* box) {
  WindowScope& scope = *scope_;
  QHBoxLayout* h = nullptr;
  auto* header = portsHeader(scope, h, this);
  auto* action = textCell(translateUi(scope, "Action"), 13, header);
  // Overrides the Ignored policy set by textCell, because this column has a set width and no
  // stretch.
  action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  action->setFixedWidth(kActionWidth);
  h->addWidget(action);
  box->addWidget(header);

  QHBoxLayout* a = nullptr;
  auto* adding = row("portForwardAddRow", kRowHeight, "palette(base)", a, this);
  localPort_ = new QLineEdit(adding);
  localPort_->setObjectName("localPortField");
  remoteHost_ = new QLineEdit(adding);
  remoteHost_->setObjectName("remoteHostField");
  remoteHost_->setPlaceholderText("localhost");
  remotePort_ = new QLineEdit(adding);
  remotePort_->setObjectName("remotePortField");
  applyPortFilter(localPort_);
  applyPortFilter(remotePort_);
  a->addWidget(fieldCell(localPort_, adding), 1);
  a->addWidget(arrowCell(adding));
  a->addWidget(fieldCell(remoteHost_, adding), 1);
  a->addWidget(fieldCell(remotePort_, adding), 1);
  add_ = new QPushButton(translateUi(scope, "Add"), adding);
  add_->setObjectName("addPortForward");
  auto* addCell = new QWidget(adding);
  addCell->setFixedWidth(kActionWidth);
  auto* ac = new QHBoxLayout(addCell);
  ac->setContentsMargins(10, 0, 10, 0);
  ac->addWidget(add_);
  a->addWidget(addCell);
  box->addWidget(adding);
  connect(add_, &QPushButton::clicked, this, [this] { onAdd(); });
  // Enter in any of the three fields acts like the button.
  for (QLineEdit* f : {localPort_, remoteHost_, remotePort_})
    connect(f, &QLineEdit::returnPressed, this, [this] { onAdd(); });

  // The rules scroll below the add row.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("portForwardRules");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The rules lie on the box's own background.
  scroll->viewport()->setAutoFillBackground(false);
  rulesHolder_ = new QWidget(scroll);
  rulesHolder_->setObjectName("portForwardRuleList");
  rulesHolder_->setAttribute(Qt::WA_StyledBackground);
  rulesHolder_->setStyleSheet("#portForwardRuleList{background:palette(base);}");
  rulesColumn_ = new QVBoxLayout(rulesHolder_);
  rulesColumn_->setContentsMargins(0, 0, 0, 0);
  rulesColumn_->setSpacing(0);
  // This stretch has to stay the last item: it takes the spare height below the rows, and
  // showRules inserts in front of it.
  rulesColumn_->addStretch(1);
  scroll->setWidget(rulesHolder_);
  box->addWidget(scroll, 1);
}

// Leaves the edit fields and rulesColumn_ null, which is how onAdd, showRules and ruleRows tell
// that there is no rule list.
void PortForwardPage::buildRdpView(QVBoxLayout* box) {
  WindowScope& scope = *scope_;
  QHBoxLayout* h = nullptr;
  auto* header = portsHeader(scope, h, this);
  box->addWidget(header);

  QHBoxLayout* r = nullptr;
  auto* line = row("portForwardRdpRow", kRowHeight, "palette(base)", r, this);
  auto* buttonCell = new QWidget(line);
  auto* bc = new QHBoxLayout(buttonCell);
  bc->setContentsMargins(kTextIndent, 10, 0, 10);
  newRdp_ = new QPushButton(translateUi(scope, "New RDP"), buttonCell);
  newRdp_->setObjectName("newRdp");
  newRdp_->setFixedWidth(120);
  bc->addWidget(newRdp_);
  bc->addStretch(1);
  buttonCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  r->addWidget(buttonCell, 1);
  r->addWidget(arrowCell(line));
  r->addWidget(textCell("localhost", 20, line), 1);
  r->addWidget(textCell("RDP", 20, line), 1);
  box->addWidget(line);
  box->addStretch(1);
  connect(newRdp_, &QPushButton::clicked, this, [this] {
    // Tested at the click, because endSession may have emptied ffi_ since the button was built.
    if (ffi_) spawnCall(ffi_->sessionScope(), ffi_->bind().sessionNewRdp(ffi_->sessionId), "sessionNewRdp");
  });
}

void PortForwardPage::refreshTunnelConfig() {
  if (!ffi_) return;
  // Filled apart from rules_ and moved over at the end, so a failure part way leaves the old list
  // whole.
  std::vector<Rule> rules;
  try {
    const auto config = parseOutsideJson(ffi_->bind().mainGetPeerSync(params_.id));
    const auto& list = config.at("port_forwards");
    if (!list.is_array()) throw std::runtime_error("port_forwards is not a list");
    for (const auto& e : list) {
      // A rule is stored as an array such as [5000, "localhost", 80]. Further elements are
      // ignored, but a single rule of another shape rejects the whole list.
      if (!e.is_array() || e.size() < 3 || !e[0].is_number_integer() || !e[1].is_string() || !e[2].is_number_integer())
        throw std::runtime_error("a rule of another shape");
      rules.push_back(Rule{e[0].get<int>(), e[1].get<std::string>(), e[2].get<int>()});
    }
  } catch (const std::exception& e) {
    logLine("refreshTunnelConfig: " + exceptionText(e));
    return;
  }
  rules_ = std::move(rules);
  showRules();
}

void PortForwardPage::showRules() {
  // A rule list shows the strip only while it has a rule; the RDP page shows it regardless.
  prompt_->setVisible(params_.isRDP || !rules_.empty());
  if (!rulesColumn_) return;
  // Rows go on the loop's next turn: the close icon of one may be what is being clicked.
  for (QWidget* old : ruleRows()) {
    // Leaves the layout now, so ruleRows() and count() no longer see the old row while it waits
    // for deletion. The loop runs over a copied list, so the removal does not disturb it.
    rulesColumn_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  // Without a window or a theme controller the light shade is used.
  const bool dark = scope_ && scope_->locator().tryFind<ThemeController>() &&
                    scope_->get<ThemeController>().currentThemeMode() == ThemeMode::dark;
  for (size_t i = 0; i < rules_.size(); ++i) {
    const Rule& rule = rules_[i];
    const QString background = i % 2 == 0 ? rgb(dark ? 0xFF202020 : 0xFFF4F5F6) : QString("palette(base)");
    QHBoxLayout* r = nullptr;
    auto* line = row("portForwardRule", kRowHeight, background, r, rulesHolder_);
    line->setProperty("ruleIndex", int(i));
    r->addWidget(textCell(QString::number(rule.localPort), 20, line), 1);
    r->addWidget(gapCell(line));
    r->addWidget(textCell(QString::fromStdString(rule.remoteHost), 20, line), 1);
    r->addWidget(textCell(QString::number(rule.remotePort), 20, line), 1);
    auto* actionCell = new QWidget(line);
    actionCell->setFixedWidth(kActionWidth);
    auto* ac = new QHBoxLayout(actionCell);
    ac->setContentsMargins(0, 0, 0, 0);
    // Copied by value: `rule` refers into rules_, which the next refresh replaces, and the core is
    // told which rule to remove by its local port.
    const int local = rule.localPort;
    ActionIcon::Options o;
    o.icon = TabbarGlyph::close;
    o.isClose = true;
    o.message = "remove-forward-rule-tip";
    // The icon is the page's child: it taps while the page lives.
    o.onTap = [this, local] {
      if (ffi_) flows_->spawn(removeRule(local), "remove rule");
    };
    auto* close = new ActionIcon(std::move(o), actionCell);
    close->setObjectName("removeRule");
    ac->addWidget(close, 0, Qt::AlignCenter);
    r->addWidget(actionCell);
    // The last index belongs to the stretch: with two rows in place count() is 3, so the third row
    // goes in at 2.
    rulesColumn_->insertWidget(rulesColumn_->count() - 1, line);
  }
}

// The stretch at the end has no widget, so widget() is null there and it is passed over.
std::vector<QWidget*> PortForwardPage::ruleRows() const {
  std::vector<QWidget*> out;
  if (!rulesColumn_) return out;
  for (int i = 0; i < rulesColumn_->count(); ++i)
    if (QWidget* w = rulesColumn_->itemAt(i)->widget(); w && w->objectName() == "portForwardRule") out.push_back(w);
  return out;
}

void PortForwardPage::onAdd() {
  if (!ffi_ || !localPort_) return;
  const auto local = portOf(localPort_), remote = portOf(remotePort_);
  if (!local || !remote) return;
  const QString host = remoteHost_->text();
  const QString trimmed = host.trimmed();
  // An empty host goes on and becomes "localhost" below, but one made only of blanks adds nothing.
  if (!host.isEmpty() && trimmed.isEmpty()) return;
  flows_->spawn(addRule(*local, trimmed.isEmpty() ? "localhost" : trimmed.toStdString(), *remote), "add rule");
}

QCoro::Task<> PortForwardPage::addRule(int localPort, std::string host, int remotePort) {
  // Keeps its own reference, since endSession may empty ffi_ while the call is pending.
  std::shared_ptr<FFI> ffi = ffi_;
  try {
    co_await guardedCall(*flows_, ffi->bind().sessionAddPortForward(ffi->sessionId, localPort, host, remotePort));
  } catch (const std::exception& e) {
    // The core tells the user in the session's own box; the fields keep what was typed.
    logLine("sessionAddPortForward: " + exceptionText(e));
    co_return;
  }
  // Reached only once the core has accepted the rule. The fields still exist here, because the
  // page's destructor closes flows_ and with it this coroutine.
  localPort_->clear();
  remoteHost_->clear();
  remotePort_->clear();
  refreshTunnelConfig();
}

QCoro::Task<> PortForwardPage::removeRule(int localPort) {
  std::shared_ptr<FFI> ffi = ffi_;
  try {
    co_await guardedCall(*flows_, ffi->bind().sessionRemovePortForward(ffi->sessionId, localPort));
  } catch (const std::exception& e) {
    logLine("sessionRemovePortForward: " + exceptionText(e));
    co_return;
  }
  // The row disappears only through this second read, so after a failed call the list stays as it
  // was.
  refreshTunnelConfig();
}

}  // namespace zr
