/*
 * Builds the labels, rows and button styles of list pages, and reads JSON fields without throwing
 * when they are absent or of another type. A list is filled in a fixed order: clear(), add() for
 * each row, then finish(). Rows are made without a parent and belong to the list once they are
 * added.
 */
#include "access/access_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QLayoutItem>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zr::access {

QLabel* plainLabel(const QString& text, const QString& name, bool wrap) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A null, a boolean, a list or an object gives an empty text, so callers need no check of their
// own. The number 7 becomes "7".
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  const Json& v = object[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}

std::string textIn(const Json& object, const char* outer, const char* key) {
  if (!object.is_object() || !object.contains(outer)) return {};
  return textOf(object[outer], key);
}

RowList::RowList(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea;
  area_->setWidgetResizable(true);
  area_->setFrameShape(QFrame::NoFrame);
  body_ = new QWidget;
  column_ = new QVBoxLayout(body_);
  area_->setWidget(body_);
  layout->addWidget(area_);
}

void RowList::clear() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    // A row may be the sender of the click that rebuilds the list: it goes on the next turn.
    if (QWidget* w = item->widget()) {
      // Taking the parent away removes the row from the list at once, although the widget itself
      // lives until the event loop turns.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() hands over the layout item, and deleting it leaves its widget alone. The stretch
    // from finish() goes here too.
    delete item;
  }
}

void RowList::add(QWidget* row) { column_->addWidget(row); }
void RowList::finish() { column_->addStretch(1); }
// The closing stretch is a layout item without a widget, so it is not counted.
int RowList::rows() const {
  int n = 0;
  for (int i = 0; i < column_->count(); ++i)
    if (column_->itemAt(i)->widget()) ++n;
  return n;
}

QWidget* twoLineRow(const QString& first, const QString& second, const QString& name,
                    std::initializer_list<QWidget*> buttons) {
  auto* row = new QFrame;
  row->setObjectName(name);
  row->setFrameShape(QFrame::StyledPanel);
  auto* h = new QHBoxLayout(row);
  auto* v = new QVBoxLayout;
  auto* top = plainLabel(first, "rowTitle");
  top->setStyleSheet("font-weight: 600;");
  v->addWidget(top);
  v->addWidget(plainLabel(second, "rowDetail"));
  h->addLayout(v, 1);
  for (QWidget* b : buttons) h->addWidget(b);
  return row;
}

void textButton(QPushButton* button) {
  button->setStyleSheet("QPushButton { border: none; background: transparent; color: #0071FF; padding: 6px 10px; }"
                        " QPushButton:disabled { color: #999999; }");
}

void outlineButton(QPushButton* button) {
  button->setStyleSheet("QPushButton { border: 1px solid #0071FF; border-radius: 4px; padding: 6px 14px; "
                        "background: transparent; color: #0071FF; }"
                        " QPushButton:disabled { border-color: #CCCCCC; color: #999999; }");
}

}  // namespace zr::access
