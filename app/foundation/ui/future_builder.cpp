/*
 * Holds at most one content widget and a flag that goes from unsettled to settled once, announced
 * by a single signal. The coroutine in the header sets the content first and settles after it.
 */
#include "foundation/ui/future_builder.h"

#include "foundation/ui/ui_log.h"

#include <QVBoxLayout>

namespace zr {

FutureView::FutureView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

QWidget* FutureView::content() const {
  QLayoutItem* item = layout()->itemAt(0);
  return item ? item->widget() : nullptr;
}

void FutureView::setContent(QWidget* content) {
  if (!content) return;
  if (this->content()) {
    // Ownership was already taken, so a refused widget is deleted here.
    delete content;
    return;
  }
  layout()->addWidget(content);
}

void FutureView::settle() {
  if (settled_) return;
  settled_ = true;
  emit settledChanged();
}

namespace detail {
void logFutureFailure(const char* what) { qCDebug(lcUi).noquote() << what; }
}  // namespace detail

}  // namespace zr
