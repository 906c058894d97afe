/*
 * Fetches a window's five channels from the process-wide host and turns a native call that answers
 * by callback into one that can be awaited. The answer, or a PlatformException for a reported
 * error, goes into a completer that the coroutine waits on; the other two forms go through this
 * one.
 */
#include "foundation/window/channels.h"

#include "foundation/async/async.h"

#include <corvidex/window_host.h>

namespace zr {

WindowChannels hostChannels(int64_t id) {
  auto& h = cvx::WindowHost::instance();
  return {h.controlChannel(id), h.callChannel(id), h.windowManagerChannel(id), h.screenChannel(id), h.hostChannel(id)};
}

QCoro::Task<Json> invokeChannel(FlowGuardPtr guard, cvx::MethodChannel& channel, std::string method, Json args) {
  SharedCompleter<Json> done(std::move(guard));
  // The callback holds its own copy of the completer, which shares its result with the one awaited
  // below.
  channel.invokeNative(std::move(method), std::move(args), [done](cvx::ChannelResult r) mutable {
    if (auto* e = std::get_if<cvx::ChannelError>(&r))
      done.completeError(std::make_exception_ptr(PlatformException(e->code, e->message)));
    else
      done.complete(std::get<Json>(std::move(r)));
  });
  co_return co_await done.future();
}

QCoro::Task<Json> invokeChannel(FlowGuardPtr guard, cvx::MethodChannel& channel, std::string method) {
  return invokeChannel(std::move(guard), channel, std::move(method), Json::object());
}

QCoro::Task<> invokeChannelVoid(FlowGuardPtr guard, cvx::MethodChannel& channel, std::string method, Json args) {
  co_await invokeChannel(std::move(guard), channel, std::move(method), std::move(args));
}

}  // namespace zr
