#pragma once
// Files of the technician's desktop dragged onto a remote computer's view: while a drag is
// over it (or the main window opens the transfer) the view dims under a card, and a drop asks
// the main window to copy the files to that computer's Desktop.

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace zr {

class Scope;
class WindowScope;

namespace drop_target_text {
inline constexpr const char* kDropHere = "Drop files to copy to the remote Desktop";
inline constexpr const char* kOpening = "Opening File Transfer\u2026";
inline constexpr const char* kTryAgain = "Could not open File Transfer. Try again.";
inline constexpr const char* kSignIn = "Could not open File Transfer. Sign in to Viewer and try again.";
}  // namespace drop_target_text

// How long the main window may take to open the transfer before the drop gives up.
inline constexpr std::chrono::milliseconds kFileDropAnswerLimit{60'000};

class ZantorRemoteFileDropTarget : public QObject {
public:
  // Watches `child` (the session view) for file drags; the overlay lies over it. Its owner
  // deletes it before `child` goes.
  ZantorRemoteFileDropTarget(WindowScope& window, std::string peer, bool enabled, QWidget* child);
  ~ZantorRemoteFileDropTarget() override;

  bool dragging() const { return dragging_; }
  bool opening() const { return opening_; }
  QWidget* overlay() const { return overlay_; }
  // A completed drop with these local paths (what the view's drop event hands over).
  void drop(std::vector<std::string> paths);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  QCoro::Task<> dropFlow(std::vector<std::string> paths);
  void update();

  WindowScope& window_;
  std::unique_ptr<Scope> scope_;
  std::string peer_;
  bool enabled_;
  // The view outlives this (see above); the overlay lies inside it and only this deletes it.
  QWidget* child_;
  QWidget* overlay_ = nullptr;
  QLabel* text_ = nullptr;
  bool dragging_ = false;
  bool opening_ = false;
};

}  // namespace zr
