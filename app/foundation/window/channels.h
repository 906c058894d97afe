#pragma once
// A window's channels to the native halves, and awaiting their answers.

#include "bridge/flow_guard.h"

#include <corvidex/channels.h>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

namespace zr {

using Json = nlohmann::ordered_json;

// A failure that the native half reports (an unreachable window, an unknown method).
class PlatformException : public std::runtime_error {
public:
  PlatformException(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

private:
  std::string code_;
};

struct WindowChannels {
  cvx::MethodChannel& control;
  cvx::MethodChannel& call;
  cvx::MethodChannel& windowManager;
  cvx::MethodChannel& screen;
  cvx::MethodChannel& host;
};

// The channels of window `id` in this process's host.
WindowChannels hostChannels(int64_t id);

// Build arguments before the await: GCC 12 refuses a braced initializer list
// inside a co_await expression ("array used as initializer").
// The answer resumes the caller through `guard`, its window's.
QCoro::Task<Json> invokeChannel(FlowGuardPtr guard, cvx::MethodChannel& channel, std::string method, Json args);
// Without arguments: an empty object.
QCoro::Task<Json> invokeChannel(FlowGuardPtr guard, cvx::MethodChannel& channel, std::string method);
// The same when the answer does not matter.
QCoro::Task<> invokeChannelVoid(FlowGuardPtr guard, cvx::MethodChannel& channel, std::string method, Json args);

}  // namespace zr
