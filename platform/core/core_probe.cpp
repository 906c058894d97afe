// A product without a window: the stand-in core in a process of its own, driven by
// JSON lines on standard input, answering on standard output. Tests start two of
// them (separate configuration folders, one rendezvous registry) to connect one
// product to the other.
//
//   {"call": op, "args": {name: value, ...}, "port": n}  an operation; a sync one answers
//                                                        {"call": op, "result": ...}, futures and
//                                                        streams post {"port": n, "msg": ...}
//   {"control": name, "args": {...}}                     {"control": name, "result": ...}
//   {"frame": sessionId, "display": n}                   {"frame": sessionId, "size": bytes,
//                                                        "sum": sum of the bytes}
//   {"take": bool}                                       whether posted messages are taken (their
//                                                        external data released) or kept back
//   {"quit": true}
#include "core.h"
#include "sim_display.h"

#include <corvidex/value.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using cvx::Value;
using cvx::ValueList;
using nlohmann::json;

std::mutex outMutex;

void say(const json& j) {
  std::lock_guard lock(outMutex);
  std::fputs((j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// What a module does with a message's external data once it has taken the message: release
// it. {"take": false} keeps it instead, as a module that falls behind would, until
// {"take": true}.
struct Release {
  void (*callback)(void*, void*);
  void* data;
  void* peer;
};
bool taking = true;
std::vector<Release> kept;

void releaseExternals(CvxValue* v) {
  if (v->type == CvxValue_ExternalUint8List && v->value.as_external.callback) {
    const Release r{v->value.as_external.callback, v->value.as_external.data, v->value.as_external.peer};
    std::lock_guard lock(outMutex);
    if (taking)
      r.callback(r.data, r.peer);
    else
      kept.push_back(r);
    return;
  }
  if (v->type == CvxValue_Array)
    for (intptr_t i = 0; i < v->value.as_array.length; ++i) releaseExternals(v->value.as_array.values[i]);
}

void setTaking(bool on) {
  std::vector<Release> now;
  {
    std::lock_guard lock(outMutex);
    taking = on;
    if (on) now.swap(kept);
  }
  for (const auto& r : now) r.callback(r.data, r.peer);
}

bool post(int64_t port, CvxValue* message) {
  try {
    say({{"port", port}, {"msg", cvx::core::toJson(cvx::fromNative(*message, cvx::ExternalData::Copy))}});
  } catch (const std::exception& e) {
    say({{"port", port}, {"error", e.what()}});
  }
  releaseExternals(message);
  return true;
}

// The arguments in the operation's order; an argument not given is its type's empty value.
ValueList arguments(const cvx::core::OperationInfo& op, const json& given) {
  ValueList out;
  for (size_t i = 0; i < op.argNames.size(); ++i) {
    const std::string name(op.argNames[i]);
    const std::string_view type = op.argTypes[i];
    if (given.contains(name)) {
      const json& v = given[name];
      if (type == "int_32_list" && v.is_array()) {
        out.emplace_back(v.get<std::vector<int32_t>>());
        continue;
      }
      out.push_back(cvx::core::fromJson(v));
      continue;
    }
    if (type == "bool")
      out.emplace_back(false);
    else if (type == "String" || type == "Uuid")
      out.emplace_back(std::string());
    else if (type.rfind("opt_", 0) == 0)
      out.emplace_back();
    else if (type == "int_32_list")
      out.emplace_back(std::vector<int32_t>{});
    else
      out.emplace_back(int64_t{0});
  }
  return out;
}

}  // namespace

int main() {
  auto& core = cvx::core::Core::instance();
  core.setPostFunction(post);
  say({{"ready", true}});
  std::string line;
  while (std::getline(std::cin, line)) {
    const json cmd = json::parse(line, nullptr, false);
    if (!cmd.is_object()) continue;
    try {
      if (cmd.contains("quit")) break;
      if (cmd.contains("take")) {
        setTaking(cmd["take"].get<bool>());
        say({{"take", cmd["take"]}});
        continue;
      }
      if (cmd.contains("control")) {
        say({{"control", cmd["control"]},
             {"result", core.control(cmd["control"].get<std::string>(), cmd.value("args", json::object()))}});
        continue;
      }
      if (cmd.contains("frame")) {
        const std::string session = cmd["frame"].get<std::string>();
        const int display = cmd.value("display", 0);
        auto& sim = cvx::core::SimDisplays::instance();
        const uint64_t size = sim.frameSize(session, display);
        uint64_t sum = 0;
        if (const uint8_t* px = size ? sim.frame(session, display) : nullptr)
          for (uint64_t i = 0; i < size; ++i) sum += px[i];
        if (size) sim.next(session, display);
        say({{"frame", session}, {"size", size}, {"sum", sum}});
        continue;
      }
      const std::string name = cmd.value("call", "");
      const auto& ops = cvx::core::operations();
      size_t index = ops.size();
      for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].name == name) index = i;
      if (index == ops.size()) {
        say({{"call", name}, {"error", "unknown operation"}});
        continue;
      }
      const auto& op = ops[index];
      ValueList args = arguments(op, cmd.value("args", json::object()));
      const int64_t port = cmd.value("port", int64_t{0});
      if (op.manner == cvx::core::Manner::Sync) {
        CvxValue* result = core.callSync(index, std::move(args));
        say({{"call", name}, {"result", cvx::core::toJson(cvx::fromNative(*result, cvx::ExternalData::Copy))}});
        cvx::freeNative(result);
      } else if (op.manner == cvx::core::Manner::Future) {
        core.callFuture(index, port, std::move(args));
      } else {
        core.callStream(index, port, std::move(args));
      }
    } catch (const std::exception& e) {
      say({{"error", e.what()}});
    }
  }
  core.stopWorker();
  return 0;
}
