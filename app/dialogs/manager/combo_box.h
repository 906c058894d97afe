#pragma once
// The drop-down of dialogs: display texts keyed by texts.

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

namespace zr {

class ComboBox : public QComboBox {
  Q_OBJECT
public:
  ComboBox(std::vector<std::string> keys, std::vector<std::string> values, const std::string& initialKey,
           std::function<void(const std::string& key)> onChanged, bool enabled = true, QWidget* parent = nullptr);

  const std::string& shownValue() const { return shown_; }
  // What choosing an entry of the drop-down does.
  void choose(int index);

protected:
  void showPopup() override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
  std::function<void(const std::string&)> onChanged_;
  std::string shown_;
  bool enabled_;
};

}  // namespace zr
