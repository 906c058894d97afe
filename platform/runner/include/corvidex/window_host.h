#pragma once
// The native halves of the window extensions: one host per process that owns
// the native windows, creates session windows inside the process (each starts
// its own module instance), carries window-to-window calls and window events,
// and answers the window manager, screen and host channels of every window.

#include <corvidex/channels.h>
#include <corvidex/native_window.h>

#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cvx {

struct ScreenInfo {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1.0;
};

class WindowHost : public QObject {
  Q_OBJECT
public:
  static WindowHost& instance();

  using ModuleEntry = std::function<void(const std::vector<std::string>& args)>;
  void setModuleEntry(ModuleEntry entry) { entry_ = std::move(entry); }

  // The process's first window, id 0; created once.
  NativeWindow* mainWindow();
  NativeWindow* window(int64_t id) const;
  // The window of that id, made when the host has none yet.
  NativeWindow* ensureWindow(int64_t id);

  // The endpoints of one window's channels.
  MethodChannel& controlChannel(int64_t windowId);
  MethodChannel& callChannel(int64_t windowId);
  MethodChannel& windowManagerChannel(int64_t windowId);
  MethodChannel& screenChannel(int64_t windowId);
  MethodChannel& hostChannel(int64_t windowId);

  // A window's module instance has ended: its pending calls fail, its unanswered ones too.
  void closeModuleSide(int64_t windowId);

  // Tests replace the screens and the pointer.
  void setScreenProvider(std::function<std::vector<ScreenInfo>()> p) { screens_ = std::move(p); }
  void setCursorProvider(std::function<QPointF()> p) { cursor_ = std::move(p); }
  std::vector<ScreenInfo> screens() const;
  QPointF cursorPos() const;
  // Forgets every window and channel (between tests).
  void reset();

private:
  WindowHost();
  ~WindowHost() override;
  struct Endpoints;
  Endpoints& endpoints(int64_t id);
  NativeWindow* registerWindow(int64_t id);

  void handleControl(const std::string& method, const Json& args, Reply reply);
  void handleCall(int64_t from, const std::string& method, const Json& args, Reply reply);
  void handleWindowManager(int64_t id, const std::string& method, const Json& args, Reply reply);
  void handleScreen(int64_t id, const std::string& method, const Json& args, Reply reply);
  void handleHost(const std::string& method, const Json& args, Reply reply);
  void relayEvent(int64_t id, const std::string& name);
  void maximizeVertically(NativeWindow* w);

  ModuleEntry entry_;
  std::map<int64_t, QPointer<NativeWindow>> windows_;
  std::map<int64_t, std::unique_ptr<Endpoints>> endpoints_;
  int64_t nextId_ = 1;
  std::function<std::vector<ScreenInfo>()> screens_;
  std::function<QPointF()> cursor_;
};

Json screenToJson(const ScreenInfo& s);

}  // namespace cvx
