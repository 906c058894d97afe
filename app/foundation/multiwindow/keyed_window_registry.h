#pragma once
// The window's registry of screens and calls, and the answering of a window call through it.

#include "foundation/services/window_registry.h"

#include <map>
#include <string>
#include <utility>

namespace zr {

class KeyedWindowRegistry : public WindowRegistry {
public:
  void registerScreen(WindowType kind, SessionScreen screen) override;
  void registerCall(WindowType kind, std::string method, WindowCallHandler handler) override;
  const SessionScreen* screen(WindowType kind) const override;
  const WindowCallHandler* call(WindowType kind, const std::string& method) const override;

private:
  std::map<WindowType, SessionScreen> screens_;
  std::map<std::pair<WindowType, std::string>, WindowCallHandler> calls_;
};

// Answers a call to a window of `kind` with the handler registered for its method;
// a method nobody registered is answered with nothing (null), as every window always did.
QCoro::Task<Json> answerWindowCall(WindowScope& scope, WindowType kind, std::string method, Json argument,
                                   int64_t fromWindowId);

// Makes the registry of the window's scope answer the calls that other windows send it.
void installWindowCallHandler(WindowScope& scope, WindowType kind);

}  // namespace zr
