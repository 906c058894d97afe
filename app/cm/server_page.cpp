/*
 * Builds the content of the connection manager's window and ties a ConnectionList to it.
 * DesktopServerPage switches between a waiting view and a tab frame as clients come and go, and
 * inside the frame CmPageArea places the connection's page beside the chat or the file log. A
 * selected tab goes through selectCmTab, while the close buttons and the removal of the last tab
 * meet in closeConnectionManager. The lambdas hold raw pointers to the scope and the list, so both
 * must still exist whenever one of them runs.
 */
#include "cm/server_page.h"

#include "cm/chat_model.h"
#include "cm/chat_view.h"
#include "cm/click_guard.h"
#include "cm/cm_file_model.h"
#include "cm/connection_card.h"
#include "cm/connection_list.h"
#include "cm/file_transfer_log_page.h"
#include "dialogs/controls/ui_text.h"
#include "dialogs/tabs/close_confirm.h"
#include "dialogs/tabs/desktop_tab.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/options/options.h"
#include "foundation/startup/app_main.h"
#include "foundation/ui/frame/window_border.h"
#include "foundation/ui/images.h"
#include "foundation/ui/unread_badge.h"
#include "foundation/util/remote_block.h"
#include "foundation/window/window_manager.h"
#include "session/ffi.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zr {

namespace {

// Kept in the scope's locator so that separate close requests see the same flag. Once set, started
// is not reset, so a scope runs its close flow a single time.
struct CmClosing {
  bool started = false;
};

// Expects a CmClosing in the locator, which closeConnectionManager puts there before spawning
// this. The flag is set ahead of the first co_await because another request can arrive while
// closeAll is awaited, such as the one onRemoved makes when no tab is left.
QCoro::Task<> closeFlow(WindowScope& scope) {
  auto& closing = *scope.locator().find<CmClosing>();
  if (closing.started) co_return;
  closing.started = true;
  if (auto ffi = scope.locator().tryFind<FFI>())
    if (ConnectionList* list = connectionListOf(*ffi)) co_await list->closeAll();
  // Reached even without an FFI or a list, so the window closes in those cases too.
  co_await scope.get<WindowManager>().close();
}

// Answers true once the close has been started and false when the user declines. The close runs as
// a spawned task, so connections may still be going down after true is returned.
QCoro::Task<bool> closeRule(WindowScope& scope, ConnectionList& list) {
  // With one tab or none there is no question, whatever the option says.
  if (list.tabController().length() <= 1) {
    closeConnectionManager(scope);
    co_return true;
  }
  const bool ask =
      option2bool("enable-confirm-closing-tabs", list.ffi().bind().mainGetLocalOption("enable-confirm-closing-tabs"));
  if (ask && !co_await closeConfirmDialog(scope)) co_return false;
  closeConnectionManager(scope);
  co_return true;
}

// The page area of the tab frame: the side page on the left once the window is wide.
class CmPageArea : public QWidget {
public:
  // The side and the card share no layout: resizeEvent places their holders by hand, so both
  // branches below must set both holder pointers.
  CmPageArea(WindowScope& scope, ConnectionList& list, QWidget* pages) : QWidget(pages->parentWidget()) {
    setObjectName("cmPageArea");
    side_ = new QWidget(this);
    side_->setObjectName("cmSidePage");
    auto* sideColumn = new QVBoxLayout(side_);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    // A file-transfer connection shows its file log in place of the chat.
    auto* sides = new QStackedWidget(side_);
    sides->setObjectName("cmSideStack");
    if (Chat* chat = chatOf(list.ffi())) sides->addWidget(new ChatPage(*chat, ChatPageType::desktopCM));
    if (CmFileLogModel* log = cmFileLogOf(list.ffi())) {
      auto* page = new FileTransferLogPage(scope, *log);
      sides->addWidget(page);
      ConnectionList* l = &list;
      // Tab keys are connection ids in decimal: "7" looks up client 7, and its isFileTransfer
      // picks the log. No selection, a key that does not parse or an unknown id leaves file false
      // and shows widget 0, which is the chat if there is one and otherwise the log.
      auto follow = [sides, page, l] {
        const auto& st = l->tabController().state();
        bool file = false;
        if (st.selected >= 0 && st.selected < int(st.tabs.size())) {
          try {
            auto c = l->find(std::stoll(st.tabs[size_t(st.selected)].key));
            file = c && c->isFileTransfer;
          } catch (const std::exception&) {
          }
        }
        sides->setCurrentWidget(file ? static_cast<QWidget*>(page) : sides->widget(0));
      };
      connect(&list.tabController(), &DesktopTabController::changed, sides, follow);
      // The signal tells only of later changes, so the tab already selected is applied here.
      follow();
    }
    sideColumn->addWidget(sides);
    card_ = new QWidget(this);
    card_->setObjectName("cmCardArea");
    auto* l = new QVBoxLayout(card_);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(pages);
    Corvidex& bind = list.ffi().bind();
    // When modification is allowed the areas are their own holders and the block observables stay
    // null. Otherwise each area is wrapped, and it is the wrapper that gets moved and hidden.
    if (allowRemoteCMModification(list.ffi())) {
      cardHolder_ = card_;
      sideHolder_ = side_;
    } else {
      card_->setFocusPolicy(Qt::NoFocus);
      cardBlock_ = std::make_shared<Observable<bool>>(false);
      sideBlock_ = std::make_shared<Observable<bool>>(false);
      cardHolder_ = buildRemoteBlock(scope, card_, bind, cardBlock_, false);
      sideHolder_ = buildRemoteBlock(scope, side_, bind, sideBlock_, true);
      // Back from the background, the blocks follow where the remote pointer is now.
      WindowScope* s = &scope;
      Corvidex* b = &bind;
      connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, s, b](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        s->spawn(shouldBeBlocked(*s, *b, cardBlock_), "shouldBeBlocked");
        s->spawn(shouldBeBlocked(*s, *b, sideBlock_), "shouldBeBlocked");
      });
      // setGeometry works in the parent's coordinates, so the wrappers have to be direct children
      // of this area.
      cardHolder_->setParent(this);
      sideHolder_->setParent(this);
    }
  }

protected:
  void resizeEvent(QResizeEvent*) override {
    const CmAreaLayout l = cmAreaLayout(width());
    // At 300 or less the side is hidden and the card starts at x 0. At 700 the side covers the
    // first 400 and the card starts there.
    sideHolder_->setVisible(width() > 300);
    if (width() > 300) sideHolder_->setGeometry(0, 0, l.side, height());
    cardHolder_->setGeometry(width() > 300 ? l.side : 0, 0, l.card, height());
  }

private:
  QWidget* side_ = nullptr;
  QWidget* card_ = nullptr;
  QWidget* cardHolder_ = nullptr;
  QWidget* sideHolder_ = nullptr;
  std::shared_ptr<Observable<bool>> cardBlock_;
  std::shared_ptr<Observable<bool>> sideBlock_;
};

QWidget* waitingView(WindowScope& scope, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("cmWaiting");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget;
  bar->setFixedHeight(28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 4, 0);
  row->addWidget(loadIcon(20));
  row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("✕"));
  close->setObjectName("cmCloseButton");
  close->setFlat(true);
  close->setFixedSize(24, 24);
  WindowScope* s = &scope;
  // Skips closeRule and its question, since this view is up only while the list has no clients.
  QObject::connect(close, &QPushButton::clicked, view, [s] { closeConnectionManager(*s); });
  row->addWidget(close);
  column->addWidget(bar);
  auto* waiting = new QLabel(translateUi(scope, "Waiting"));
  waiting->setAlignment(Qt::AlignCenter);
  column->addWidget(waiting, 1);
  return view;
}

}  // namespace

// The targets are 300 for the card alone and 700 with the side open. A shortfall of up to 50
// counts as border and comes off the card: 690 gives border 10, card 290, side 400, and 290 gives
// border 10, card 290, side 0.
CmAreaLayout cmAreaLayout(int w) {
  CmAreaLayout l;
  l.border = w > 300 ? 700 - w : 300 - w;
  // Widths further off have no border: 500 yields 200 and 710 yields -10, both reset to 0, so the
  // card stays at 300 and the side takes 200 or 410.
  if (l.border < 0 || l.border > 50) l.border = 0;
  l.card = 300 - l.border;
  l.side = std::max(0, w - l.card);
  return l;
}

void closeConnectionManager(WindowScope& scope) {
  // Put only when absent: a fresh object would lose started and let a second closeFlow run.
  if (!scope.locator().isRegistered<CmClosing>()) scope.locator().put(std::make_shared<CmClosing>());
  scope.spawn(closeFlow(scope), "close connection manager");
}

void selectCmTab(WindowScope& scope, ConnectionList& list, const std::string& key) {
  WindowScope* s = &scope;
  ConnectionList* l = &list;
  int64_t id = 0;
  try {
    size_t used = 0;
    id = std::stoll(key, &used);
    // stoll stops at the first character that is no digit: "12ab" gives 12 with used 2, which
    // differs from the length 4, so the key is rejected.
    if (used != key.size()) return;
  } catch (const std::exception&) {
    return;
  }
  auto client = l->find(id);
  if (!client) return;
  l->ffi().chatModel->changeCurrentKey(client->peerId, int(client->id));
  if (CmFileLogModel* log = cmFileLogOf(l->ffi())) log->updateCurrentClientId(int(client->id));
  if (client->unreadChatMessageCount() > 0) {
    // The posted call runs later, when the client may be gone; the weak pointer lets it return
    // instead of keeping the client alive.
    std::weak_ptr<Client> weak = client;
    s->clock().post(std::chrono::milliseconds(0), [weak, l] {
      auto c = weak.lock();
      if (!c) return;
      c->unreadChatMessageCount.set(0);
      // What was unread is shown: its conversation opens.
      if (Chat* chat = chatOf(l->ffi())) chat->showChatPage(MessageKey{c->peerId, int(c->id)});
    });
  }
  if (auto wm = s->locator().tryFind<WindowManager>())
    s->spawn(wm->setTitle(getWindowNameWithId(*s, client->peerId)), "setTitle");
}

DesktopServerPage::DesktopServerPage(WindowScope& scope, ConnectionList& list, QWidget* parent)
    : QWidget(parent), scope_(scope), list_(list) {
  setObjectName("desktopServerPage");
  // The window itself is transparent: the page paints the theme's background.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  WindowScope* s = &scope;
  ConnectionList* l = &list;
  // The list works the window through these hooks. The window operations are tasks, so a hook
  // returns without waiting for its effect.
  list.window.show = [s] { s->spawn(showCmWindow(*s), "showCmWindow"); };
  list.window.hide = [s] { s->spawn(hideCmWindow(*s), "hideCmWindow"); };
  list.window.close = [s] { closeConnectionManager(*s); };
  list.window.minimize = [s] { s->spawn(s->get<WindowManager>().minimize(), "minimize"); };
  list.window.toFront = [s] {
    s->clock().post(std::chrono::milliseconds(0), [s] { s->spawn(windowOnTop(*s), "windowOnTop"); });
  };
  list.cardBuilder = [l](const std::shared_ptr<Client>& c) { return buildConnectionCard(*l, c); };
  auto& tabs = list.tabController();
  scope.locator().put(list.tabControllerPtr());
  tabs.onRemoved = [s, l](int, const std::string&) {
    if (l->tabController().length() == 0) closeConnectionManager(*s);
  };
  tabs.onSelected = [s, l](const std::string& key) { selectCmTab(*s, *l, key); };

  stack_ = new QStackedWidget(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(stack_);
  // Has to be added before the tab frame, because refresh selects by index: 0 is this view, 1 the
  // frame.
  stack_->addWidget(waitingView(scope, stack_));
  DesktopTabConfig config;
  config.controller = list.tabControllerPtr();
  config.showMaximize = false;
  config.maxLabelWidth = 100;
  config.selectedBorderColor = QColor(0xFF0071FF);
  config.onWindowCloseButton = [s, l]() { return closeRule(*s, *l); };
  config.tabBuilder = [l](const std::string& key, QWidget* icon, QWidget* label, TabThemeConf) -> QWidget* {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (icon) row->addWidget(icon);
    label->setToolTip(QString::fromStdString(key));
    row->addWidget(label);
    // Stays -1 when the key is not a number. The tab is still built, only without a badge if no
    // client has that id.
    int64_t id = -1;
    try {
      id = std::stoll(key);
    } catch (const std::exception&) {}
    if (auto c = l->find(id)) row->addWidget(unreadMessageCountBuilder(&c->unreadChatMessageCount));
    return w;
  };
  config.pageViewBuilder = [s, l](QWidget* pages) -> QWidget* { return new CmPageArea(*s, *l, pages); };
  auto* frame = new DesktopTab(scope, std::move(config), stack_);
  frame->setObjectName("cmTabFrame");
  stack_->addWidget(frame);
  // Pointer activity anywhere in the window drops a pending minimise.
  qApp->installEventFilter(this);
  connect(&list, &ConnectionList::changed, this, &DesktopServerPage::refresh);
  // The list may hold clients from before the signal was connected, so the right view is chosen
  // once here.
  refresh();
  // The global chat model shows its conversations in the side page, which widens the window.
  list.ffi().chatModel->isConnManager = true;
  if (Chat* chat = chatOf(list.ffi()))
    chat->resizeForSidePage = [s](bool open) {
      s->spawn(s->get<WindowManager>().setSizeAlignment(QSizeF(open ? 700 : 300, 490), Alignment::topRight),
               "side page");
    };
  // Started last, when the hooks and builders above are in place.
  list.startTicks();
}

void DesktopServerPage::refresh() { stack_->setCurrentIndex(list_.clients().empty() ? 0 : 1); }

// Being installed on qApp, this sees the events of the whole application, so the window comparison
// leaves out other windows. The base filter returns false, and the event goes on to its receiver.
bool DesktopServerPage::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->window() == window()) list_.cancelMinimize();
  }
  return QWidget::eventFilter(watched, e);
}

QWidget* buildServerPage(WindowScope& scope) {
  auto ffi = scope.locator().tryFind<FFI>();
  ConnectionList* list = ffi ? connectionListOf(*ffi) : nullptr;
  // Without an FFI or a list there is nothing for the page to follow, so a bare label stands in
  // for it.
  if (!list) return new QLabel(translateUi(scope, "Waiting"));
  return workaroundWindowBorder(scope, new DesktopServerPage(scope, *list));
}

}  // namespace zr
