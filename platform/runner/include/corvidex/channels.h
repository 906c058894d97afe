#pragma once
// Method channels between a window's module instance and the native halves of
// the engine. Every message takes a queued hop through the event loop, and so
// does its answer, also when a window talks to itself.

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace cvx {

using Json = nlohmann::ordered_json;

struct ChannelError {
  std::string code;
  std::string message;
};

// An answer: a value (null for none) or an error.
using ChannelResult = std::variant<Json, ChannelError>;
using Reply = std::function<void(ChannelResult)>;
using ChannelHandler = std::function<void(const std::string& method, const Json& args, Reply reply)>;

class MethodChannel {
public:
  MethodChannel(QObject* context, std::string name) : context_(context), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  void setNativeHandler(ChannelHandler h) { native_ = std::move(h); }
  // Messages for the module that arrive before it has a handler wait for one
  // when the channel queues them; otherwise they get no answer.
  void setModuleHandler(ChannelHandler h);
  void queueUntilModuleHandler(bool on) { queueForModule_ = on; }
  bool hasModuleHandler() const { return static_cast<bool>(module_); }

  // From the module to the native half.
  void invokeNative(std::string method, Json args, Reply reply) {
    deliver(native_, std::move(method), std::move(args), std::move(reply));
  }
  // From the native half to the module.
  void invokeModule(std::string method, Json args, Reply reply = {});

  // The module instance on this endpoint has ended: every call it still waits
  // for, and every call it has not answered, fails with `message`.
  void closeModuleSide(const std::string& message);
  size_t pendingCount() const { return pending_replies_->size(); }

  ~MethodChannel();

private:
  void deliver(const ChannelHandler& target, std::string method, Json args, Reply reply);
  // Wraps a reply so that it runs once, queued, and can be failed when the module side ends.
  Reply tracked(Reply reply);

  QPointer<QObject> context_;
  std::string name_;
  ChannelHandler native_;
  ChannelHandler module_;
  bool queueForModule_ = false;
  struct Pending {
    std::string method;
    Json args;
    Reply reply;
  };
  std::vector<Pending> pending_;
  uint64_t nextReply_ = 1;
  std::shared_ptr<std::map<uint64_t, Reply>> pending_replies_ = std::make_shared<std::map<uint64_t, Reply>>();
};

}  // namespace cvx
