#pragma once
// Peer ids shown and typed in groups of three digits.

#include <QObject>
#include <QString>

#include <QLineEdit>

namespace zr {

QString formatID(const QString& id);
QString trimID(const QString& id);

// A text with its selection; the caret is the selection's extent.
struct TextEditingValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const TextEditingValue&) const = default;
};

struct IDTextInputFormatter {
  static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
};

// Formats a line edit's text as the user types and gives the bare id back.
class IDTextEditingController : public QObject {
  Q_OBJECT
public:
  explicit IDTextEditingController(QLineEdit* edit, const QString& initial = {});
  QString id() const;
  void setId(const QString& id);
  QLineEdit* edit() const { return edit_; }

private:
  QLineEdit* edit_;  // the parent: it outlives the controller
  QString previous_;
};

void updateTextAndPreserveSelection(QLineEdit* edit, const QString& text);

}  // namespace zr
