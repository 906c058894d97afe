#pragma once
// A compact row with a title and, at its end, a radio mark.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QRadioButton;

namespace zr {

class RadioRow : public QWidget {
  Q_OBJECT
public:
  // Without `onSelect` the row is disabled.
  RadioRow(const QString& title, bool selected, std::function<void()> onSelect, bool dense, QWidget* parent = nullptr);
  bool isSelected() const;
  void setSelected(bool selected);
  QRadioButton* radio() const { return radio_; }
  QLabel* titleLabel() const { return title_; }

protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  void choose();
  QLabel* title_;
  QRadioButton* radio_;
  std::function<void()> onSelect_;
};

// `onChanged` hears `value` when an unselected row is chosen; none disables the row.
template <class T>
QWidget* getRadio(const QString& title, T value, T groupValue, std::function<void(T)> onChanged, bool dense = false) {
  std::function<void()> select;
  if (onChanged) select = [onChanged = std::move(onChanged), value] { onChanged(value); };
  return new RadioRow(title, value == groupValue, std::move(select), dense);
}

}  // namespace zr
