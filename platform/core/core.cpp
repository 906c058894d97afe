/*
 * Routes calls to the operations of a catalogue, each named by its index, to registered handlers,
 * and carries the answers back as native values. Sync calls and stream handlers run on the
 * caller's thread, while futures and scripted replies are queued for one worker thread. A scripted
 * answer goes before the interceptors, those before the handler, and an operation without a
 * handler gets an empty value of its result type. Open streams are kept by port, so later items
 * can be posted to them until they close or a post fails. One mutex guards the registries and is
 * released before handlers, interceptors, hooks or the post function run, as these may call back
 * in. The functions at the end turn values to and from JSON and take over native argument records.
 */
#include "core.h"

#include "crypto.h"

#include "bridge/hex.h"

#include <algorithm>
#include <set>

#include <cstring>

namespace cvx::core {

// Pairs names with arguments by position and stops at the shorter list, so a name without a passed
// argument throws just as an unknown one does. The reference points into this call and lives no
// longer than it.
const Value& Call::arg(std::string_view name) const {
  for (size_t i = 0; i < op->argNames.size() && i < args.size(); ++i)
    if (op->argNames[i] == name) return args[i];
  throw Failure("no argument " + std::string(name));
}

// An argument of another type, None included, reads as the empty string; use optText where absent
// and empty must differ. A name that is missing altogether still throws, here and in the other
// readers.
std::string Call::text(std::string_view name) const {
  const Value& v = arg(name);
  return v.isString() ? v.asString() : std::string();
}

std::optional<std::string> Call::optText(std::string_view name) const {
  const Value& v = arg(name);
  if (!v.isString()) return std::nullopt;
  return v.asString();
}

bool Call::flag(std::string_view name) const {
  const Value& v = arg(name);
  return v.isBool() && v.asBool();
}

// None and a real 0 look the same to the caller.
int64_t Call::integer(std::string_view name) const {
  const Value& v = arg(name);
  return v.isInt() ? v.asInt() : 0;
}

// Items that are not strings are dropped, so positions can shift: ["a", None, "b"] gives {"a",
// "b"}.
std::vector<std::string> Call::texts(std::string_view name) const {
  std::vector<std::string> out;
  const Value& v = arg(name);
  if (v.isList())
    for (const auto& item : v.asList())
      if (item.isString()) out.push_back(item.asString());
  return out;
}

std::vector<int32_t> Call::integers(std::string_view name) const {
  const Value& v = arg(name);
  return v.isInt32List() ? v.asInt32List() : std::vector<int32_t>{};
}

Core& Core::instance() {
  static Core core;
  return core;
}

// The crypto library is set up before the core's thread exists, and is never torn down at exit:
// a call still running at exit used its freed locks.
Core::Core() : thread_((initCrypto(), [this] { worker(); })) {}

// The worker ends first, because freeMisaligned takes no lock and queued work may still use the
// members.
Core::~Core() {
  stopWorker();
  freeMisaligned();
}

// Can be called more than once: after the first join the thread is no longer joinable. Work queued
// after the worker has left is not run.
void Core::stopWorker() {
  {
    std::lock_guard lock(queueMutex_);
    // Set under the queue's lock, so the worker cannot miss it between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  queueCv_.notify_all();
  // A thread that joins itself would deadlock, so a call from queued work just leaves the flag
  // set.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Core::keepMisaligned(wire_int_32_list* list, int32_t* base) {
  std::lock_guard lock(mutex_);
  misaligned_.emplace_back(list, base);
}

// Takes no lock, because reset calls it with mutex_ already held and std::mutex cannot be locked
// twice by one thread.
void Core::freeMisaligned() {
  for (auto& [list, base] : misaligned_) {
    delete[] base;
    delete list;
    --liveRecords;
  }
  misaligned_.clear();
}

// Runs the queue in order, one piece at a time. thread_ is the last member declared, so the queue
// and its lock exist before this starts.
void Core::worker() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue after the wait means stopping_ is set. Testing the queue rather than the
      // flag lets work already queued finish first.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // A failing piece of work must not take the core's thread down with it.
    try {
      // Runs with the queue unlocked, so the work may itself queue more.
      work();
    } catch (...) {}
  }
}

void Core::runOnCoreThread(std::function<void()> work) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(work));
  }
  queueCv_.notify_one();
}

// A second registration under the same name replaces the first.
void Core::on(std::string_view op, Handler h) {
  std::lock_guard lock(mutex_);
  handlers_[std::string(op)] = std::move(h);
}

void Core::onStream(std::string_view op, StreamHandler h) {
  std::lock_guard lock(mutex_);
  streamHandlers_[std::string(op)] = std::move(h);
}

// The catalogue decides which registry a name goes to. A name it does not hold is registered as a
// plain handler, which catalogueFaults then reports.
void Core::answerEmpty(std::initializer_list<std::string_view> ops) {
  for (auto op : ops) {
    const bool stream = std::any_of(operations().begin(), operations().end(), [&](const OperationInfo& info) {
      return info.name == op && info.manner == Manner::Stream;
    });
    if (stream)
      onStream(op, [](const Call&) {});
    else
      on(op, [this](const Call& c) { return defaultAnswer(*c.op); });
  }
}

std::vector<std::string> Core::catalogueFaults() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> faults;
  std::set<std::string> known;
  for (const auto& op : operations()) {
    const std::string name(op.name);
    known.insert(name);
    const bool stream = op.manner == Manner::Stream;
    const bool plain = handlers_.count(name) != 0, streamed = streamHandlers_.count(name) != 0;
    if (!plain && !streamed)
      faults.push_back("no handler for " + name);
    else if (stream ? plain : streamed)
      faults.push_back("handler of the wrong manner for " + name);
  }
  auto unknown = [&](const std::string& name) {
    if (!known.count(name)) faults.push_back("handler for " + name + ", which is no operation");
  };
  for (const auto& entry : handlers_) unknown(entry.first);
  for (const auto& entry : streamHandlers_) unknown(entry.first);
  std::sort(faults.begin(), faults.end());
  return faults;
}

Value Core::defaultAnswer(const OperationInfo& op) const {
  const auto r = op.result;
  if (r == "String") return Value(std::string());
  if (r == "bool") return Value(false);
  // All integer widths travel as 64-bit values.
  if (r == "i32" || r == "i64" || r == "usize") return Value(int64_t{0});
  if (r == "f64") return Value(0.0);
  if (r == "StringList") return Value(ValueList{});
  return Value();  // nothing and every optional result
}

// Keeps a copy of the whole call, port included, for lastArgs and lastPort. Calls that come
// through invoke do not pass here.
void Core::record(const Call& call) {
  std::lock_guard lock(mutex_);
  std::string name(call.op->name);
  ++callCounts_[name];
  lastCalls_[name] = call;
}

void Core::intercept(Interceptor i) {
  std::lock_guard lock(mutex_);
  interceptors_.push_back(std::move(i));
}

// Copies what it needs under the lock and calls it unlocked, so interceptors and handlers can use
// the core's own locking methods.
Value Core::answer(const Call& call) {
  Handler h;
  std::vector<Interceptor> interceptors;
  {
    std::lock_guard lock(mutex_);
    interceptors = interceptors_;
  }
  for (const auto& i : interceptors)
    if (auto v = i(call)) return std::move(*v);
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(std::string(call.op->name));
    if (it != handlers_.end()) h = it->second;
  }
  return h ? h(call) : defaultAnswer(*call.op);
}

// The shape of a sync reply: [payload, true] on success, [message, false] when the handler threw.
Value answerList(Value payload, bool ok) { return Value(ValueList{std::move(payload), Value(ok)}); }

CvxValue* Core::callSync(size_t index, ValueList args) {
  Call call{&operations().at(index), std::move(args)};
  record(call);
  {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(std::string(call.op->name));
    // A script that sets only replies has no payload here, so the call goes on to its handler.
    if (it != scripts_.end() && it->second.syncPayload)
      return toNative(answerList(*it->second.syncPayload, it->second.syncOk));
  }
  try {
    return toNative(answerList(answer(call), true));
  } catch (const std::exception& e) {
    return toNative(answerList(Value(std::string(e.what())), false));
  }
}

// Returns at once; the answer is posted to the port from the core's thread. The script is copied
// now, so a reset or a new script does not change a call already queued.
void Core::callFuture(size_t index, int64_t port, ValueList args) {
  Call call{&operations().at(index), std::move(args), port};
  record(call);
  std::optional<Script> script;
  {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(std::string(call.op->name));
    if (it != scripts_.end()) script = it->second;
  }
  runOnCoreThread([this, call = std::move(call), script = std::move(script)] {
    if (script) {
      if (script->silent) return;
      for (const auto& m : script->replies) post(call.port, m);
      // A script that is neither silent nor has replies, such as one with only a sync payload,
      // falls through to the ordinary answer.
      if (!script->replies.empty()) return;
    }
    try {
      // The answer is worked out before anything is posted, so a handler that throws leads to the
      // error message alone. Messages begin with 0 for a value, 1 for an error and 2 for the end
      // of a stream.
      post(call.port, Value(ValueList{Value(int64_t{0}), answer(call)}));
    } catch (const Failure& f) {
      post(call.port, Value(ValueList{Value(int64_t{1}), Value(f.code), Value(std::string(f.what())), Value()}));
    } catch (const std::exception& e) {
      post(call.port, Value(ValueList{Value(int64_t{1}), Value("CORE_ERROR"), Value(std::string(e.what())), Value()}));
    }
  });
}

void Core::callStream(size_t index, int64_t port, ValueList args) {
  Call call{&operations().at(index), std::move(args), port};
  record(call);
  std::optional<Script> script;
  StreamHandler h;
  {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(std::string(call.op->name));
    if (it != scripts_.end()) script = it->second;
    auto hit = streamHandlers_.find(std::string(call.op->name));
    if (hit != streamHandlers_.end()) h = hit->second;
    // Registered before the handler runs, so the handler can already reach its own stream through
    // postToStreams. A scripted stream is registered too, though its handler is not run.
    streams_[port] = call;
  }
  if (script) {
    runOnCoreThread([this, port, replies = script->replies] {
      for (const auto& m : replies) post(port, m);
    });
    return;
  }
  if (h) {
    try {
      h(call);
    } catch (const std::exception& e) {
      post(port, Value(ValueList{Value(int64_t{1}), Value("CORE_ERROR"), Value(std::string(e.what())), Value()}));
    }
  }
}

// Must not be called with mutex_ held, since a refused post locks it to drop the stream. For a
// port that is no stream, such as a future's, that erase does nothing.
bool Core::post(int64_t port, const Value& message) {
  // Loaded once, so the pointer tested is the pointer called even if another thread changes it.
  CvxPostFunction f = post_.load();
  if (!f) return false;
  CvxValue* native = toNative(message);
  bool ok = f(port, native);
  freeNative(native);
  if (!ok) {
    std::lock_guard lock(mutex_);
    streams_.erase(port);  // the listener has gone
  }
  return ok;
}

// Collects the ports first and posts after unlocking, because post may lock again. match runs
// under the lock, so it must not call the core's locking methods.
int Core::postToStreams(std::string_view op, const std::function<bool(const Call&)>& match, const Value& item) {
  std::vector<int64_t> ports;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [port, call] : streams_)
      if (call.op->name == op && (!match || match(call))) ports.push_back(port);
  }
  int delivered = 0;
  for (int64_t port : ports) delivered += post(port, Value(ValueList{Value(int64_t{0}), item}));
  return delivered;
}

namespace {
void releaseHold(void*, void* peer) { delete static_cast<std::shared_ptr<void>*>(peer); }
}  // namespace

int Core::postToStreams(std::string_view op, const std::function<bool(const Call&)>& match, const Value& item,
                        const std::shared_ptr<void>& hold) {
  if (!hold) return postToStreams(op, match, item);
  std::vector<int64_t> ports;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [port, call] : streams_)
      if (call.op->name == op && (!match || match(call))) ports.push_back(port);
  }
  int delivered = 0;
  for (int64_t port : ports) {
    CvxPostFunction f = post_.load();
    if (!f) break;
    // A third member after the item, which the listener's reply rules pass over: empty
    // external bytes whose release is the listener having taken the message.
    CvxValue* native = toNative(Value(ValueList{Value(int64_t{0}), item, Value()}));
    // Each message gets its own shared_ptr on the heap, so the held object lives until the last
    // listener has released its message.
    auto* peer = new std::shared_ptr<void>(hold);
    CvxValue* token = native->value.as_array.values[2];
    token->type = CvxValue_ExternalUint8List;
    token->value.as_external.length = 0;
    token->value.as_external.data = nullptr;
    token->value.as_external.peer = peer;
    token->value.as_external.callback = releaseHold;
    const bool ok = f(port, native);
    freeNative(native);
    if (!ok) {
      // A refused message never reaches releaseHold, so its share of the hold is given up here.
      delete peer;
      std::lock_guard lock(mutex_);
      streams_.erase(port);
    }
    delivered += ok;
  }
  return delivered;
}

// The end message goes out first, then the port is forgotten; if the post was refused, the second
// erase finds nothing.
void Core::closeStream(int64_t port) {
  post(port, Value(ValueList{Value(int64_t{2})}));
  std::lock_guard lock(mutex_);
  streams_.erase(port);
}

void Core::closeStreams(std::string_view op, const std::function<bool(const Call&)>& match) {
  std::vector<int64_t> ports;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [port, call] : streams_)
      if (call.op->name == op && (!match || match(call))) ports.push_back(port);
  }
  for (int64_t port : ports) closeStream(port);
}

void Core::script(std::string op, Script s) {
  std::lock_guard lock(mutex_);
  scripts_[std::move(op)] = std::move(s);
}

// Handlers, interceptors, controls and open streams stay; scripts, call records and counters go.
void Core::reset() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    callCounts_.clear();
    lastCalls_.clear();
    freedResults = 0;
    misalignIntLists = false;
    freeMisaligned();
    hooks = resetHooks_;
  }
  // Run after unlocking, so a hook may call the core's locking methods.
  for (auto& h : hooks) h();
}

void Core::onControl(std::string name, Control c) {
  std::lock_guard lock(mutex_);
  controls_[std::move(name)] = std::move(c);
}

Json Core::control(const std::string& name, const Json& args) {
  Control c;
  {
    std::lock_guard lock(mutex_);
    auto it = controls_.find(name);
    if (it == controls_.end()) throw std::invalid_argument("unknown control " + name);
    c = it->second;
  }
  return c(args);
}

void Core::onReset(std::function<void()> f) {
  std::lock_guard lock(mutex_);
  resetHooks_.push_back(std::move(f));
}

int64_t Core::callCount(std::string_view op) {
  std::lock_guard lock(mutex_);
  auto it = callCounts_.find(std::string(op));
  return it == callCounts_.end() ? 0 : it->second;
}

// An operation never called gives an empty array, as does a call without arguments; callCount
// tells them apart.
nlohmann::json Core::lastArgs(std::string_view op) {
  std::lock_guard lock(mutex_);
  auto it = lastCalls_.find(std::string(op));
  nlohmann::json out = nlohmann::json::array();
  if (it != lastCalls_.end())
    for (const auto& a : it->second.args) out.push_back(toJson(a));
  return out;
}

// Also 0 after a sync call, which has no port.
int64_t Core::lastPort(std::string_view op) {
  std::lock_guard lock(mutex_);
  auto it = lastCalls_.find(std::string(op));
  return it == lastCalls_.end() ? 0 : it->second.port;
}

// Byte and int32 lists are wrapped in an object with one marked key, so fromJson can tell them
// from plain lists: the int32 list 1, 2 becomes {"$i32": [1, 2]}.
nlohmann::json toJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return nullptr;
    case Value::Kind::Bool:
      return v.asBool();
    case Value::Kind::Int:
      return v.asInt();
    case Value::Kind::Double:
      return v.asDouble();
    case Value::Kind::String:
      return v.asString();
    case Value::Kind::List: {
      auto out = nlohmann::json::array();
      for (const auto& i : v.asList()) out.push_back(toJson(i));
      return out;
    }
    case Value::Kind::Uint8List:
      return {{"$bytes", v.asUint8List().toVector()}};
    case Value::Kind::Int32List:
      return {{"$i32", v.asInt32List()}};
  }
  return nullptr;
}

// The way the number is written decides its kind: 1 becomes an integer and 1.0 a double. An object
// without either marked key throws.
Value fromJson(const nlohmann::json& j) {
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number_integer()) return Value(j.get<int64_t>());
  if (j.is_number_float()) return Value(j.get<double>());
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_array()) {
    ValueList l;
    for (const auto& i : j) l.push_back(fromJson(i));
    return Value(std::move(l));
  }
  if (j.contains("$bytes")) return Value(ByteList(j["$bytes"].get<std::vector<uint8_t>>()));
  if (j.contains("$i32")) return Value(j["$i32"].get<std::vector<int32_t>>());
  throw std::invalid_argument("cannot make a value of " + j.dump());
}

// Records passed to an export are the core's from then on.
namespace {
void freeBytes(wire_uint_8_list* l) {
  if (!l) return;
  delete[] l->ptr;
  delete l;
  --Core::instance().liveRecords;
}
// Copies by length, so zero bytes inside the text are kept and no terminator is needed.
std::string bytesOf(const wire_uint_8_list* l) { return std::string(reinterpret_cast<const char*>(l->ptr), l->len); }
}  // namespace

// Null becomes None while a record of length 0 becomes an empty string, which is what lets optText
// tell the two apart. The text is copied before the record is freed.
Value takeText(wire_uint_8_list* l) {
  if (!l) return Value();
  Value v(bytesOf(l));
  freeBytes(l);
  return v;
}

Value takeOptText(wire_uint_8_list* l) { return takeText(l); }

Value takeUuid(wire_uint_8_list* l) {
  if (!l) return Value();
  std::string out;
  for (int32_t i = 0; i < l->len; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, so 16 bytes come out in groups of 4, 2, 2, 2 and 6.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    zr::appendHex(out, l->ptr[i]);
  }
  freeBytes(l);
  return Value(out);
}

Value takeBytes(wire_uint_8_list* l) {
  if (!l) return Value();
  Value v(ByteList(std::vector<uint8_t>(l->ptr, l->ptr + l->len)));
  freeBytes(l);
  return v;
}

// takeText frees each item's record, so only the pointer array and the outer record are left to
// free here. A list of three texts lowers liveRecords by four; a null item becomes None.
Value takeTextList(wire_StringList* l) {
  if (!l) return Value();
  ValueList items;
  for (int32_t i = 0; i < l->len; ++i) items.push_back(takeText(l->ptr[i]));
  delete[] l->ptr;
  delete l;
  --Core::instance().liveRecords;
  return Value(std::move(items));
}

Value takeIntList(wire_int_32_list* l) {
  if (!l) return Value();
  Value v(std::vector<int32_t>(l->ptr, l->ptr + l->len));
  // A pointer off the alignment of int32_t cannot be the start of an array made by new, so it must
  // not be given to delete[].
  if (reinterpret_cast<uintptr_t>(l->ptr) % alignof(int32_t) == 0) delete[] l->ptr;
  delete l;
  --Core::instance().liveRecords;
  return v;
}

CvxValue* callSync(size_t op, ValueList args) { return Core::instance().callSync(op, std::move(args)); }
void callFuture(size_t op, int64_t port, ValueList args) { Core::instance().callFuture(op, port, std::move(args)); }
void callStream(size_t op, int64_t port, ValueList args) { Core::instance().callStream(op, port, std::move(args)); }

}  // namespace cvx::core
