#include "close_confirm.h"

#include "async/async.h"
#include "controls/ui_text.h"
#include "core/window_scope.h"
#include "desktop_tab_controller.h"
#include "ffi/platform_ffi.h"
#include "options/options.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

// A mask over the whole window with the question in a box in its middle.
class PlainConfirmPanel : public QWidget {
public:
  PlainConfirmPanel(QWidget* root, const CloseConfirmTexts& texts, bool checked,
                    SharedCompleter<std::optional<bool>> done)
      : QWidget(root), done_(std::move(done)) {
    setObjectName("closeConfirmPanel");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#closeConfirmPanel{background:rgba(0,0,0,100);} #closeConfirmBox{background:palette(window);}");
    auto* outer = new QVBoxLayout(this);
    auto* box = new QWidget(this);
    box->setObjectName("closeConfirmBox");
    box->setAttribute(Qt::WA_StyledBackground);
    box->setFixedWidth(400);
    outer->addWidget(box, 0, Qt::AlignCenter);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(24, 24, 24, 20);
    auto* title = new QLabel(texts.title, box);
    title->setObjectName("title");
    title->setTextFormat(Qt::PlainText);
    v->addWidget(title);
    auto* text = new QLabel(texts.text, box);
    text->setTextFormat(Qt::PlainText);
    v->addWidget(text);
    check_ = new QCheckBox(texts.checkLabel, box);
    check_->setObjectName("confirmAgain");
    check_->setChecked(checked);
    v->addWidget(check_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(texts.cancel, box);
    cancel->setObjectName("cancel");
    auto* ok = new QPushButton(texts.ok, box);
    ok->setObjectName("ok");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(ok, &QPushButton::clicked, this, [this] { finish(check_->isChecked()); });
    setGeometry(root->rect());
    root->installEventFilter(this);
    show();
    raise();
    setFocus();
  }

protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) return finish(std::nullopt);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return finish(check_->isChecked());
    QWidget::keyPressEvent(e);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }

private:
  void finish(std::optional<bool> answer) {
    if (done_.isCompleted()) return;
    done_.complete(answer);
    hide();
    deleteLater();
  }
  SharedCompleter<std::optional<bool>> done_;
  QCheckBox* check_;
};

}  // namespace

QCoro::Task<std::optional<bool>> showPlainCloseConfirm(WindowScope& scope, CloseConfirmTexts texts, bool checked) {
  QWidget* root = scope.rootWidget();
  if (!root) co_return std::nullopt;
  SharedCompleter<std::optional<bool>> done(scope);
  new PlainConfirmPanel(root, texts, checked, done);
  co_return co_await done.future();
}

QCoro::Task<bool> closeConfirmDialog(WindowScope& scope) {
  CloseConfirmTexts texts{translateUi(scope, "Warning"), translateUi(scope, "Disconnect all devices?"),
                          translateUi(scope, "Confirm before closing multiple tabs"), translateUi(scope, "Cancel"),
                          translateUi(scope, "OK")};
  auto presenter = scope.locator().tryFind<CloseConfirmPresenter>();
  std::optional<bool> answer;
  if (presenter && presenter->show)
    answer = co_await presenter->show(scope, std::move(texts), true);
  else
    answer = co_await showPlainCloseConfirm(scope, std::move(texts), true);
  if (!answer) co_return false;
  auto& options = scope.get<Options>();
  const std::string value = options.bool2option(kOptionEnableConfirmClosingTabs, *answer);
  co_await scope.get<PlatformFFI>().bind().mainSetLocalOption(kOptionEnableConfirmClosingTabs, value);
  co_return true;
}

QCoro::Task<bool> confirmClosingTabs(WindowScope& scope, DesktopTabController& controller) {
  QPointer<DesktopTabController> c = &controller;
  if (controller.length() < 2) co_return true;
  if (!scope.get<Options>().mainGetLocalBoolOptionSync(kOptionEnableConfirmClosingTabs)) co_return true;
  const bool yes = co_await closeConfirmDialog(scope);
  if (yes && c) c->clear();
  co_return yes;
}

}  // namespace zr
