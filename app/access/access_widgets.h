#pragma once
// Small pieces the administration pages share: plain-text labels (service text is never
// rich text), a list panel that is rebuilt from the page's state, and the reading of
// service fields that may be missing.

#include <nlohmann/json.hpp>

#include <QString>
#include <QWidget>

#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zr::access {

using Json = nlohmann::ordered_json;

QLabel* plainLabel(const QString& text, const QString& name = {}, bool wrap = true);
// The field as text: a text as it is, a number written out, anything else empty.
std::string textOf(const Json& object, const char* key);
// The field of an object inside `object` ("details"), as above.
std::string textIn(const Json& object, const char* outer, const char* key);

// A scrolling column of rows, emptied and filled again from the state.
class RowList : public QWidget {
public:
  explicit RowList(const QString& name, QWidget* parent = nullptr);
  void clear();
  void add(QWidget* row);
  // Adds a stretch after the rows so they stay at the top.
  void finish();
  int rows() const;

private:
  QScrollArea* area_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

// A text button (no frame) and an outlined one, whatever the window's style sheet fills.
void textButton(QPushButton* button);
void outlineButton(QPushButton* button);

// A row of two lines and optional buttons at the right.
QWidget* twoLineRow(const QString& first, const QString& second, const QString& name,
                    std::initializer_list<QWidget*> buttons = {});

}  // namespace zr::access
