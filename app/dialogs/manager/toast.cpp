/*
 * Shows a short notice on the window's root overlay and takes it away after a set time. showToast
 * retires shown toasts of the same group, builds and colours a new one, inserts it into the
 * overlay and only then places it, since placing measures against the parent. From then on the
 * toast follows resizes of its host through an event filter. It ends by the timer or, where
 * allowed, by a click, and both ways hide it at once and leave the deletion to the event loop.
 */
#include "dialogs/manager/toast.h"

#include "foundation/core/window_scope.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/global_key.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

namespace zr {

namespace {

class Toast : public QWidget {
public:
  Toast(QWidget* host, QPointF alignment, bool closeOnClick) : alignment_(alignment), closeOnClick_(closeOnClick) {
    setObjectName("toast");
    // Without this the toast would swallow clicks meant for the widgets beneath it.
    if (!closeOnClick) setAttribute(Qt::WA_TransparentForMouseEvents);
    host->installEventFilter(this);
  }
  // Maps each alignment from -1..1 to a share of the free space: x = 0 with 400 free pixels gives
  // (0 + 1) / 2 * 400 = 200. Does nothing while the toast has no parent.
  void place() {
    QWidget* host = parentWidget();
    if (!host) return;
    adjustSize();
    const QSize free = host->size() - size();
    const int x = static_cast<int>((alignment_.x() + 1) / 2 * free.width());
    const int y = static_cast<int>((alignment_.y() + 1) / 2 * free.height());
    move(x, y);
  }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) place();
    // The host must still handle its own event, so nothing is filtered out.
    return false;
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!closeOnClick_) return;
    e->accept();
    hide();
    deleteLater();
  }

private:
  QPointF alignment_;
  bool closeOnClick_;
};

}  // namespace

QWidget* showToast(WindowScope& scope, const std::string& text, ToastOptions options) {
  RootOverlay* overlay = globalKey(scope).overlay();
  if (!overlay) return nullptr;
  // An empty group replaces nothing, so ungrouped toasts can be on screen together.
  if (!options.replaceGroup.empty())
    for (QWidget* w : overlay->entries())
      if (w->objectName() == "toast" && w->property("group").toString().toStdString() == options.replaceGroup) {
        w->hide();
        w->deleteLater();
      }
  auto* toast = new Toast(overlay->host(), options.alignment, options.closeOnClick);
  toast->setProperty("group", QString::fromStdString(options.replaceGroup));
  toast->setProperty("loading", options.loading);
  toast->setProperty("error", options.error);
  auto theme = scope.locator().tryFind<ThemeController>();
  const ColorThemeExtension colors = theme && theme->currentThemeMode() == ThemeMode::dark
                                         ? ColorThemeExtension::dark()
                                         : ColorThemeExtension::light();
  // The error colours win over the theme; the grey and white stand in for colours the theme leaves
  // unset.
  const QColor bg = options.error ? QColor(0xE0, 0x4F, 0x5F) : colors.toastBg.value_or(QColor(0x80, 0x80, 0x80));
  const QColor fg = options.error ? QColor(Qt::white) : colors.toastText.value_or(QColor(Qt::white));
  toast->setStyleSheet(QString("#toast { background: %1; border-radius: 20px; } QLabel { color: %2; }")
                           .arg(bg.name(QColor::HexArgb), fg.name(QColor::HexArgb)));
  // A QWidget subclass does not paint a style sheet background without this attribute.
  toast->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(toast);
  row->setContentsMargins(20, 5, 20, 5);
  if (options.loading) {
    auto* spinner = new QProgressBar;
    // An empty range makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    row->addWidget(spinner);
  } else {
    auto* label = new QLabel;
    label->setObjectName("toastText");
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPixelSize(18);
    f.setWeight(QFont::Light);
    label->setFont(f);
    row->addWidget(label);
  }
  overlay->insert(toast, false);
  toast->place();
  // Its own scope, a child of the toast: the time-out goes with a toast that went first.
  auto* own = new Scope(scope, "toast", toast);
  own->clock().post(options.duration, [toast] {
    toast->hide();
    toast->deleteLater();
  });
  return toast;
}

}  // namespace zr
