#include "foundation/theme/refresh_wrapper.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcUi, "zr.ui")
}  // namespace

RefreshWrapper::RefreshWrapper(Builder builder, QString windowName, QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), windowName_(std::move(windowName)) {
  setObjectName("zrRoot");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = builder_();
  if (content_) layout->addWidget(content_);
}

RefreshWrapper* RefreshWrapper::of(QWidget* w) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (auto* r = qobject_cast<RefreshWrapper*>(p)) return r;
  qCDebug(lcUi) << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
  return nullptr;
}

void RefreshWrapper::rebuild() {
  qCDebug(lcUi).noquote() << "=====Global State Rebuild (win-" + windowName_ + ")=====";
  if (content_) {
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = builder_();
  if (content_) layout()->addWidget(content_);
  emit rebuilt();
}

}  // namespace zr
