#include "transfer/terminal/terminal_page.h"

#include "transfer/terminal/terminal_log.h"
#include "transfer/terminal/terminal_model.h"
#include "transfer/terminal/terminal_view.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/connect.h"
#include "foundation/util/log_line.h"
#include "session/ffi.h"
#include "session/peer_info.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

constexpr QMargins kDefaultPadding(5, 2, 5, 2);

}  // namespace

QMargins terminalPagePadding(double h, std::optional<double> cellHeight) {
  if (!std::isfinite(h) || h <= 0 || !cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0)
    return kDefaultPadding;
  const double rows = std::floor(h / *cellHeight);
  if (rows <= 0) return kDefaultPadding;
  const double left = h - rows * *cellHeight;
  if (!std::isfinite(left) || left < 0) return kDefaultPadding;
  // Whole pixels: the top takes the lower half, the bottom the rest, so they add up to what is left.
  const int top = static_cast<int>(std::floor(left / 2));
  const int bottom = static_cast<int>(std::floor(left)) - top;
  return QMargins(5, top, 5, bottom);
}

TerminalPage::TerminalPage(WindowScope& scope, TerminalPageParams params, QWidget* parent)
    : QWidget(parent), scope_(scope), params_(std::move(params)), flows_(scope, "terminal page") {
  setObjectName("terminalPage");
  // 1. The tab controller's state: the selected tab takes the keyboard.
  if (params_.tabController)
    connect(params_.tabController.data(), &DesktopTabController::changed, this, [this] {
      if (isSelectedTab()) requestFocusWhenSelected();
    });
  // 2. The peer's shared session.
  auto& manager = TerminalConnectionManager::of(scope);
  manager_ = scope.locator().tryFind<TerminalConnectionManager>();
  ffi_ = manager.getConnection(params_.id, params_.password, params_.isSharedPassword.value_or(false),
                               params_.forceRelay.value_or(false), params_.connToken);
  // 3. The model of this terminal.
  model_ = std::make_shared<TerminalModel>(*ffi_, params_.terminalId);
  model_->onClipboardWriteBlocked = params_.onClipboardWriteBlocked;
  model_->onClipboardWriteSucceeded = params_.onClipboardWriteSucceeded;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kDefaultPadding);
  column->setSpacing(0);
  view_ = new TerminalView(model_->terminal(), model_->terminalController(), scope.clock(), this);
  // Unable to take the keyboard until its first valid layout.
  view_->setFocusPolicy(Qt::NoFocus);
  view_->setBackgroundOpacity(kBackgroundOpacity);
  // The view is a child and the model's callbacks are cleared when the page disposes it,
  // so they hold the page plainly; the posts run on the page's own clock.
  view_->onSecondaryTapDown = [this](CellPos) { copyOrPaste(); };
  column->addWidget(view_);

  // 4. The emulator's size in cells: the padding follows the cell height.
  model_->onResizeExternal = [this](int cols, int rows, int, int cellHeight) {
    cellHeight_ = cellHeight;
    if (view_->focusPolicy() == Qt::NoFocus && cols > 0 && rows > 0) {
      view_->setFocusPolicy(Qt::StrongFocus);
      requestFocusWhenSelected();
    }
    flows_->clock().post(std::chrono::milliseconds(0), [this] { applyPadding(); });
  };
  // 5. Events of the terminal id reach the model.
  ffi_->registerTerminalModel(params_.terminalId, model_);
  // 6. The remote shell ended: the tab goes, without a note and without closing anything remote.
  model_->onClosed = [this] {
    if (params_.tabController) params_.tabController->closeBy(params_.tabKey);
  };
  // 7. After the first frame.
  flows_->clock().post(std::chrono::milliseconds(0), [this] { afterFirstFrame(); });
}

TerminalPage::~TerminalPage() {
  // Nothing posted runs once the view and the model below are gone.
  flows_->close();
  // The view goes before the emulator it paints.
  delete view_;
  view_ = nullptr;
  if (ffi_) ffi_->unregisterTerminalModel(params_.terminalId);
  if (model_) model_->dispose();
  if (auto manager = manager_.lock()) manager->releaseConnection(params_.id);
}

bool TerminalPage::focusable() const { return view_ && view_->focusPolicy() != Qt::NoFocus; }

bool TerminalPage::isSelectedTab() const {
  if (!params_.tabController) return false;
  const auto& s = params_.tabController->state();
  return s.selected >= 0 && s.selected < static_cast<int>(s.tabs.size()) &&
         s.tabs[static_cast<size_t>(s.selected)].key == params_.tabKey;
}

void TerminalPage::requestFocusWhenSelected() {
  if (!focusable()) return;
  flows_->clock().post(std::chrono::milliseconds(0), [this] {
    if (!focusable() || view_->hasFocus() || !isSelectedTab()) return;
    view_->setFocus(Qt::OtherFocusReason);
  });
}

void TerminalPage::afterFirstFrame() {
  if (params_.tabController && params_.tabController->onSelected) params_.tabController->onSelected(params_.id);
  auto manager = manager_.lock();
  if (manager && manager->hasConnection(params_.id) && manager->getTerminalCount(params_.id) > 1) {
    ffi_->sessionScope().spawn(model_->openTerminal(), "openTerminal");
    return;
  }
  // The peer's first terminal: it opens once the peer's information arrives (the model's onReady).
  // Arrived already: onReady has opened it, and no box would ever be taken away again.
  if (ffi_->pi().isSet()) return;
  WindowScope* scope = &scope_;
  ffi_->dialogManager().showLoading("Connecting...", [scope] { closeConnection(*scope); });
}

void TerminalPage::copyOrPaste() {
  auto& terminal = model_->terminal();
  auto& controller = model_->terminalController();
  if (controller.hasSelection()) {
    const std::string text = terminal.textBetween(controller.selection()->base, controller.selection()->extent);
    controller.clearSelection();
    writeTerminalClipboard(text, true, {});
    if (view_) view_->update();
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = clipboard ? clipboard->text() : QString();
  // The emulator's paste frames it when the program asked for bracketed paste; it leaves through the model.
  if (!text.isEmpty()) terminal.paste(text.toStdString());
}

void TerminalPage::applyPadding() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  const QMargins padding = terminalPagePadding(height(), cellHeight_);
  if (column->contentsMargins() != padding) column->setContentsMargins(padding);
}

void TerminalPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  applyPadding();
}

void TerminalPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The terminal's background under the view and its padding alike, over a dark backdrop.
  p.fillRect(rect(), Qt::black);
  QColor background(0x1E, 0x1E, 0x1E);
  background.setAlphaF(static_cast<float>(kBackgroundOpacity));
  p.fillRect(rect(), background);
}

}  // namespace zr
