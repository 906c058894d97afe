#pragma once
// A top-level native window into which one module instance draws.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace cvx {

class NativeWindow : public QWidget {
  Q_OBJECT
public:
  explicit NativeWindow(int64_t id);
  ~NativeWindow() override;

  int64_t id() const { return id_; }
  // Window events by name ("close", "focus", "resize", "moved", ...).
  std::function<void(const std::string& eventName)> onEvent;

  void setPreventClose(bool v) { preventClose_ = v; }
  bool preventClose() const { return preventClose_; }
  void setResizable(bool v);
  bool resizable() const { return resizable_; }
  void setFrameless(bool frameless);
  // Closes even when close interception is on.
  void forceClose();

protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void emitEvent(const std::string& name);
  int64_t id_;
  bool preventClose_ = false;
  bool forcing_ = false;
  bool resizable_ = true;
  Qt::WindowStates lastState_ = Qt::WindowNoState;
  QTimer movedTimer_;
  QTimer resizedTimer_;
};

}  // namespace cvx
