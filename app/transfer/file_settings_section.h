#pragma once
// The technician's "File" settings section: the local folder and the remote user's folder
// that new file-transfer tabs open. Its flows belong to the section: leaving it ends them.

#include "foundation/core/scope.h"

#include <qcoro/qcorotask.h>

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zr {

class WindowScope;

// The platform's folder picker, put in the window's locator by the platform layer; the
// section's folder button is off while there is none.
struct FolderPicker {
  std::function<QCoro::Task<std::optional<std::string>>(WindowScope&)> pick;
};

class ZantorRemoteFileSettings : public QWidget {
  Q_OBJECT
public:
  ZantorRemoteFileSettings(WindowScope& scope, bool embedded, QWidget* parent = nullptr);
  ~ZantorRemoteFileSettings() override;

  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  bool saved() const { return saved_; }
  const std::optional<std::string>& error() const { return error_; }
  std::string remote() const { return remote_; }

private:
  QCoro::Task<> load();
  QCoro::Task<> save();
  QCoro::Task<> pickFolder();
  void update();

  WindowScope& window_;
  Scope scope_;
  QLineEdit* local_ = nullptr;
  QToolButton* choose_ = nullptr;
  QComboBox* remoteBox_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* savedLine_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  std::string remote_;
  bool loading_ = true;
  bool saving_ = false;
  bool saved_ = false;
  std::optional<std::string> error_;
};

}  // namespace zr
