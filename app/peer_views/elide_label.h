#pragma once
// A plain-text label that cuts its text with an ellipsis to the width it gets, so that a
// long peer or user name never widens its row.

#include <QLabel>
#include <QResizeEvent>

namespace zr {

class ElideLabel : public QLabel {
public:
  explicit ElideLabel(const QString& text, QWidget* parent = nullptr) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel::setText(full_);
  }
  const QString& fullText() const { return full_; }

protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

private:
  QString full_;
};

}  // namespace zr
