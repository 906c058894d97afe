#include "foundation/ui/radio_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>

namespace zr {

RadioRow::RadioRow(const QString& title, bool selected, std::function<void()> onSelect, bool dense, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)) {
  auto* layout = new QHBoxLayout(this);
  // Compact density: a list row 8 px lower than the standard one, dense lower still.
  layout->setContentsMargins(16, 0, 12, 0);
  setMinimumHeight(dense ? 40 : 48);
  title_ = new QLabel(title, this);
  QFont font = title_->font();
  font.setPixelSize(dense ? 13 : 14);
  title_->setFont(font);
  radio_ = new QRadioButton(this);
  // The row alone decides: a click on the mark must not flip it behind the caller's back.
  radio_->setAutoExclusive(false);
  radio_->setAttribute(Qt::WA_TransparentForMouseEvents);
  radio_->setFocusPolicy(Qt::NoFocus);
  radio_->setChecked(selected);
  layout->addWidget(title_, 1);
  layout->addWidget(radio_, 0, Qt::AlignRight | Qt::AlignVCenter);
  setFocusPolicy(onSelect_ ? Qt::StrongFocus : Qt::NoFocus);
  setEnabled(static_cast<bool>(onSelect_));
  setCursor(onSelect_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool RadioRow::isSelected() const { return radio_->isChecked(); }
void RadioRow::setSelected(bool selected) { radio_->setChecked(selected); }

void RadioRow::choose() {
  if (onSelect_ && !isSelected()) onSelect_();
}

void RadioRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) choose();
  QWidget::mouseReleaseEvent(e);
}

void RadioRow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    choose();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace zr
