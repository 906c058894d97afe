/*
 * Hosts a window's content in a margin-free layout, building it once through the supplied builder,
 * either in the constructor or later. A rebuild sends an event through the existing widgets and
 * creates none.
 */
#include "foundation/theme/refresh_wrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcUi, "zr.ui")
}  // namespace

RefreshWrapper::RefreshWrapper(Builder builder, QString windowName, QWidget* parent, Build when)
    : QWidget(parent), builder_(std::move(builder)), windowName_(std::move(windowName)) {
  setObjectName("zrRoot");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (when == Build::now) buildContent();
}

void RefreshWrapper::buildContent() {
  if (built_) return;
  // Set before the builder runs, so a builder that leads back here cannot build a second tree.
  built_ = true;
  content_ = builder_();
  if (content_) layout()->addWidget(content_);
}

RefreshWrapper* RefreshWrapper::of(QWidget* w) {
  // The search starts at w itself, so a wrapper finds itself.
  for (QWidget* p = w; p; p = p->parentWidget())
    if (auto* r = qobject_cast<RefreshWrapper*>(p)) return r;
  qCDebug(lcUi) << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
  return nullptr;
}

void RefreshWrapper::rebuild() {
  qCDebug(lcUi).noquote() << "=====Global State Rebuild (win-" + windowName_ + ")=====";
  // Qt hands this event on to every child at every depth and repaints each.
  QEvent change(QEvent::LanguageChange);
  // Delivery is synchronous: the event may live on the stack, and views have handled it before
  // rebuilt is emitted.
  QCoreApplication::sendEvent(this, &change);
  emit rebuilt();
}

}  // namespace zr
