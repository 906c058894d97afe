#pragma once
// The process's own top-level window: readiness, show and hide, focus, close
// interception, size and position, opacity, title bar.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace zr {

enum class TitleBarStyle { normal, hidden };

struct WindowOptions {
  std::optional<QSize> size;
  bool center = false;
  std::optional<bool> alwaysOnTop;
  QColor backgroundColor = Qt::transparent;
  bool skipTaskbar = false;
  TitleBarStyle titleBarStyle = TitleBarStyle::hidden;
};

enum class WindowAlignment { center, topRight };

class WindowManager : public QObject {
  Q_OBJECT
public:
  explicit WindowManager(QWidget* window);

  QWidget* window() const { return window_; }
  void ensureInitialized() {}
  // Applies the options, then runs `ready` on the loop's next turn.
  void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready);
  void show();
  void hide();
  void focus();
  void minimize();
  bool isVisible() const;
  bool isMinimized() const;
  void setOpacity(double opacity);
  double getOpacity() const;
  void setTitle(const QString& title);
  void setResizable(bool resizable);
  bool isResizable() const { return resizable_; }
  void setAlwaysOnTop(bool on);
  void setTitleBarStyle(TitleBarStyle style);
  void setPreventClose(bool prevent);
  bool isPreventClose() const { return preventClose_; }
  void setSize(QSize size);
  void setAlignment(WindowAlignment alignment);

signals:
  void closeRequested();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPointer<QWidget> window_;
  bool preventClose_ = false;
  bool resizable_ = true;
};

}  // namespace zr
