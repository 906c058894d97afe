#pragma once
// "Version <n>" at the bottom right of its parent: plain text, or a text button
// that starts an update check.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace zr {

class WindowScope;

struct VersionLabelOptions {
  std::function<void()> onCheck;
  bool compact = false;
};

class ZantorRemoteVersionLabel : public QWidget {
public:
  ZantorRemoteVersionLabel(WindowScope& scope, VersionLabelOptions options, QWidget* parent = nullptr);
  ~ZantorRemoteVersionLabel() override;
  QString text() const;

private:
  void showVersion(const QString& version);

  QLabel* label_ = nullptr;
  QPushButton* button_ = nullptr;
  std::function<void()> onCheck_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zr
