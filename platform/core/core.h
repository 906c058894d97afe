#pragma once
// The stand-in core: one per process, shared by every window that opens it.

#include "dispatch.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace cvx::core {

using Json = nlohmann::ordered_json;

struct Call {
  const OperationInfo* op = nullptr;
  ValueList args;
  int64_t port = 0;

  const Value& arg(std::string_view name) const;
  std::string text(std::string_view name) const;
  std::optional<std::string> optText(std::string_view name) const;
  bool flag(std::string_view name) const;
  int64_t integer(std::string_view name) const;
  std::vector<std::string> texts(std::string_view name) const;
  std::vector<int32_t> integers(std::string_view name) const;
};

// Thrown by a handler: a sync call answers it with a false flag, a future with [1, code, message].
struct Failure : std::runtime_error {
  explicit Failure(const std::string& message, std::string code = "CORE_ERROR")
      : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

using Handler = std::function<Value(const Call&)>;
// A named command of the test control surface: JSON arguments in, JSON answer out.
using Control = std::function<Json(const Json&)>;
// A stream handler runs when the stream opens; it keeps the port to post later items.
using StreamHandler = std::function<void(const Call&)>;

// Answers a test scripted for an operation.
struct Script {
  std::optional<Value> syncPayload;
  bool syncOk = true;
  std::vector<Value> replies;  // messages posted in order to the call's port
  bool silent = false;         // never answer
};

class Core {
public:
  static Core& instance();

  void on(std::string_view op, Handler h);
  void onStream(std::string_view op, StreamHandler h);
  // Operations that answer the empty value of their result type, on purpose.
  void answerEmpty(std::initializer_list<std::string_view> ops);
  // Sees every call that returns at once or as a future before its handler does; an
  // answer given here is the call's answer (for calls that another part carries out).
  using Interceptor = std::function<std::optional<Value>(const Call&)>;
  void intercept(Interceptor i);
  // Handlers that name no operation of the catalogue, handlers of the wrong manner,
  // and operations without a handler; empty when the stand-in serves the catalogue.
  std::vector<std::string> catalogueFaults();

  CvxValue* callSync(size_t op, ValueList args);
  void callFuture(size_t op, int64_t port, ValueList args);
  void callStream(size_t op, int64_t port, ValueList args);

  void setPostFunction(CvxPostFunction f) { post_.store(f); }
  bool post(int64_t port, const Value& message);
  bool postRaw(int64_t port, CvxValue* message) {
    CvxPostFunction f = post_.load();
    return f && f(port, message);
  }
  // Posts an item to every open stream of the operation whose call satisfies
  // `match`; answers how many listeners took it.
  int postToStreams(std::string_view op, const std::function<bool(const Call&)>& match, const Value& item);
  // As above, and each posted message carries `hold` until the listener has taken it (the
  // engine releases what it delivered, or dropped), so a producer can wait for the module.
  int postToStreams(std::string_view op, const std::function<bool(const Call&)>& match, const Value& item,
                    const std::shared_ptr<void>& hold);
  void closeStream(int64_t port);
  // Closes every open stream of the operation whose call satisfies `match`.
  void closeStreams(std::string_view op, const std::function<bool(const Call&)>& match);

  // Answers a call as an export would, interceptors first (for calls another process forwards).
  Value invoke(const Call& call) { return answer(call); }
  // Runs work on the core's own thread, as a real core answers.
  void runOnCoreThread(std::function<void()> work);

  // Test control.
  void script(std::string op, Script s);
  void reset();
  // Runs with every reset, for state that tests start afresh (never the stores).
  void onReset(std::function<void()> f);
  void onControl(std::string name, Control c);
  // Throws std::invalid_argument for an unknown command.
  Json control(const std::string& name, const Json& args);
  int64_t callCount(std::string_view op);
  nlohmann::json lastArgs(std::string_view op);
  int64_t lastPort(std::string_view op);
  std::atomic<int64_t> freedResults{0};
  std::atomic<int64_t> liveRecords{0};
  std::atomic<bool> misalignIntLists{false};
  void keepMisaligned(wire_int_32_list* list, int32_t* base);
  // Runs what is queued, then ends the core's thread; for what the thread uses
  // and is torn down before the core when the process ends.
  void stopWorker();

private:
  Core();
  ~Core();
  void worker();
  Value defaultAnswer(const OperationInfo& op) const;
  Value answer(const Call& call);
  void record(const Call& call);

  std::atomic<CvxPostFunction> post_{nullptr};
  std::mutex mutex_;
  std::unordered_map<std::string, Handler> handlers_;
  std::unordered_map<std::string, StreamHandler> streamHandlers_;
  std::vector<Interceptor> interceptors_;
  std::unordered_map<std::string, Script> scripts_;
  std::unordered_map<std::string, int64_t> callCounts_;
  std::unordered_map<std::string, Call> lastCalls_;
  std::map<int64_t, Call> streams_;
  std::vector<std::function<void()>> resetHooks_;
  std::unordered_map<std::string, Control> controls_;
  std::vector<std::pair<wire_int_32_list*, int32_t*>> misaligned_;
  void freeMisaligned();

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

nlohmann::json toJson(const Value& v);
Value fromJson(const nlohmann::json& j);
Value answerList(Value payload, bool ok);

}  // namespace cvx::core
