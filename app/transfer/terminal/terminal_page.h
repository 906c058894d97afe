#pragma once
// The view of one tab of the terminal window: one remote terminal of the window's
// peer. It joins the peer's shared session, files its terminal model there, shows
// the emulator view, opens the terminal (or waits behind "Connecting..."), takes
// the keyboard when its tab is selected, centres the rows vertically, and lets the
// right button copy the selection or paste.

#include "foundation/core/scope.h"
#include "session/audit.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class DesktopTabController;
class FFI;
class TerminalConnectionManager;
class TerminalModel;
class TerminalView;
class WindowScope;

struct TerminalPageParams {
  std::string id;
  std::optional<std::string> password;
  QPointer<DesktopTabController> tabController;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
  std::optional<std::string> connToken;
  std::function<void(const std::string&)> onClipboardWriteBlocked;
  std::function<void(const std::string&)> onClipboardWriteSucceeded;
  int terminalId = 1;
  std::string tabKey;
};

// The padding of the emulator view for the height `h` it has: the rows fill it exactly
// and sit in the middle; the default (5 left and right, 2 top and bottom) when that
// cannot be worked out.
QMargins terminalPagePadding(double h, std::optional<double> cellHeight);

class TerminalPage : public QWidget, public SessionObjectPage {
  Q_OBJECT
public:
  static constexpr double kBackgroundOpacity = 0.7;

  TerminalPage(WindowScope& scope, TerminalPageParams params, QWidget* parent = nullptr);
  // Unfiles and disposes the model, then lets go of the peer's session.
  ~TerminalPage() override;

  const std::shared_ptr<FFI>& ffi() const override { return ffi_; }
  const TerminalPageParams& params() const { return params_; }
  const std::shared_ptr<TerminalModel>& model() const { return model_; }
  TerminalView* view() const { return view_; }
  std::optional<double> cellHeight() const { return cellHeight_; }
  bool focusable() const;

  // The right button without a program that takes it: copy the selection, else paste.
  void copyOrPaste();

protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  bool isSelectedTab() const;
  void requestFocusWhenSelected();
  void afterFirstFrame();
  void applyPadding();

  WindowScope& scope_;
  TerminalPageParams params_;
  std::weak_ptr<TerminalConnectionManager> manager_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<TerminalModel> model_;
  TerminalView* view_ = nullptr;
  std::optional<double> cellHeight_;
  // Last: the page's posts end before its members go.
  OwnedScope flows_;
};

}  // namespace zr
