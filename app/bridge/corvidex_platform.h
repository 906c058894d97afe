#pragma once
// Encoders and the three executors of core operations.

#include "bridge/core_call_error.h"
#include "bridge/core_future.h"
#include "bridge/core_stream.h"
#include "bridge/corvidex_wire.h"
#include "bridge/uuid.h"

#include <QObject>
#include <QPointer>

#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Constant per operation: its name as the core knows it and its argument names.
struct CallDescription {
  std::string_view name;
  std::span<const std::string_view> argNames;
};

// The text of the current call stack, used as a failure's details.
cvx::Value stackTrace();

class CorvidexPlatform {
public:
  CorvidexPlatform(QObject* context, CorvidexWire wire);

  CorvidexWire& wire() { return wire_; }
  // Futures and streams made from now on resume through the window's guard.
  void setFlowGuard(FlowGuardPtr guard) { guard_ = std::move(guard); }
  const FlowGuardPtr& flowGuard() const { return guard_; }
  QObject* context() const { return context_; }

  // Counts reach the core as signed 32-bit integers.
  static constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());

  wire_uint_8_list* api2wire_uint_8_list(const uint8_t* data, size_t size);
  wire_uint_8_list* api2wire_uint_8_list(const std::vector<uint8_t>& raw) {
    return api2wire_uint_8_list(raw.data(), raw.size());
  }
  wire_uint_8_list* api2wire_String(const std::string& raw) {
    return api2wire_uint_8_list(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  }
  wire_uint_8_list* api2wire_opt_String(const std::optional<std::string>& raw) {
    return raw ? api2wire_String(*raw) : nullptr;
  }
  wire_uint_8_list* api2wire_Uuid(const Uuid& raw) { return api2wire_uint_8_list(raw.bytes().data(), 16); }
  wire_StringList* api2wire_StringList(const std::vector<std::string>& raw);
  wire_int_32_list* api2wire_int_32_list(const std::vector<int32_t>& raw);

  // Maps an argument of a bridge method onto its wire form.
  template <class A>
  auto encode(const A& a) {
    if constexpr (std::is_same_v<A, std::string>)
      return api2wire_String(a);
    else if constexpr (std::is_same_v<A, std::optional<std::string>>)
      return api2wire_opt_String(a);
    else if constexpr (std::is_same_v<A, Uuid>)
      return api2wire_Uuid(a);
    else if constexpr (std::is_same_v<A, std::vector<uint8_t>>)
      return api2wire_uint_8_list(a);
    else if constexpr (std::is_same_v<A, std::vector<std::string>>)
      return api2wire_StringList(a);
    else if constexpr (std::is_same_v<A, std::vector<int32_t>>)
      return api2wire_int_32_list(a);
    else
      return a;
  }

  // Refuses what cannot be encoded and binds the allocators it needs, before
  // anything is allocated, so that a refused call leaves nothing behind.
  template <class... A>
  void prepare(const A&... a) {
    (check(a), ...);
  }

  template <class T, class Sig, class... A>
  T executeSync(const CallDescription&, ExportSlot<Sig>& slot, T (*decoder)(const cvx::Value&), const A&... a) {
    prepare(a...);
    Sig* fn = nullptr;
    try {
      fn = wire_.bind(slot);
      wire_.bind(wire_.free_WireSyncReturn);
    } catch (const std::exception& e) {
      throw CoreCallError("EXECUTE_SYNC_ABORT", e.what(), stackTrace());
    }
    WireSyncReturn ret = fn(encode(a)...);
    return finishSync(ret, decoder);
  }

  template <class T, class Sig, class... A>
  CoreFuture<T> executeNormal(const CallDescription& d, ExportSlot<Sig>& slot, T (*decoder)(const cvx::Value&),
                              const A&... a) {
    prepare(a...);
    Sig* fn = wire_.bind(slot);
    auto future = openFuture<T>(d, decoder);
    fn(future.portId(), encode(a)...);
    return future;
  }

  template <class T, class Sig, class... A>
  CoreStream<T> executeStream(const CallDescription& d, ExportSlot<Sig>& slot, T (*decoder)(const cvx::Value&),
                              const A&... a) {
    prepare(a...);
    // Arguments are encoded only when the core is called, so a stream that is
    // never listened to allocates nothing in the core.
    auto starter = [this, &slot, args = std::make_tuple(a...)](int64_t port) {
      Sig* fn = wire_.bind(slot);
      std::apply([&](const auto&... x) { fn(port, encode(x)...); }, args);
    };
    return CoreStream<T>(context_, counters_, turn_, std::string(d.name), decoder, std::move(starter), guard_);
  }

private:
  template <class A>
  void check(const A& a) {
    if constexpr (std::is_same_v<A, std::string> || std::is_same_v<A, std::vector<uint8_t>>) {
      checkCount(a.size());
      wire_.bind(wire_.new_uint_8_list_0);
    } else if constexpr (std::is_same_v<A, std::optional<std::string>>) {
      if (a) check(*a);
    } else if constexpr (std::is_same_v<A, Uuid>) {
      wire_.bind(wire_.new_uint_8_list_0);
    } else if constexpr (std::is_same_v<A, std::vector<std::string>>) {
      checkCount(a.size());
      for (const auto& s : a) checkCount(s.size());
      wire_.bind(wire_.new_StringList_0);
      wire_.bind(wire_.new_uint_8_list_0);
    } else if constexpr (std::is_same_v<A, std::vector<int32_t>>) {
      checkCount(a.size());
      wire_.bind(wire_.new_int_32_list_0);
    }
  }
  static void checkCount(size_t n);

public:
  static void checkCountForTest(size_t n) { checkCount(n); }

private:
  template <class T>
  T finishSync(WireSyncReturn ret, T (*decoder)(const cvx::Value&)) {
    struct Release {
      CorvidexPlatform* p;
      WireSyncReturn r;
      ~Release() { p->releaseSync(r); }
    } release{this, ret};
    cvx::Value payload = syncPayload(ret);
    try {
      if constexpr (std::is_void_v<T>)
        decoder(payload);
      else
        return decoder(payload);
    } catch (const CoreCallError&) {
      throw;
    } catch (const std::exception& e) {
      throw CoreCallError("EXECUTE_SYNC_ABORT", e.what(), stackTrace());
    }
  }
  // Converts the result object and answers its payload, or throws the failure.
  cvx::Value syncPayload(WireSyncReturn ret);
  void releaseSync(WireSyncReturn ret);

  template <class T>
  CoreFuture<T> openFuture(const CallDescription& d, T (*decoder)(const cvx::Value&)) {
    auto state = std::make_shared<FutureState<T>>();
    state->guard = guard_;
    std::weak_ptr<FutureState<T>> weak = state;
    state->port = std::make_unique<cvx::ReceivePort>(context_, std::string(d.name), [weak, decoder,
                                                                                     turn = turn_](cvx::Value m) {
      // A reply never overtakes stream messages the core sent before it.
      if (turn) turn->catchUp();
      auto s = weak.lock();
      if (!s) return;
      try {
        bool closed = false;
        auto value = applyReplyRules(m, &closed);
        if (closed) throw std::runtime_error("the core closed the reply of a future");
        if constexpr (std::is_void_v<T>) {
          decoder(*value);
          s->succeed(std::monostate{});
        } else {
          s->succeed(decoder(*value));
        }
      } catch (...) {
        s->fail(std::current_exception());
      }
    });
    return CoreFuture<T>(state);
  }

  QPointer<QObject> context_;
  CorvidexWire wire_;
  std::shared_ptr<StreamCounters> counters_ = std::make_shared<StreamCounters>();
  // One share per turn for all streams of the window.
  std::shared_ptr<StreamTurn> turn_;
  FlowGuardPtr guard_;
};

}  // namespace zr
