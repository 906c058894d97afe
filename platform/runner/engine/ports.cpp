#include <corvidex/ports.h>

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace cvx {

struct PortState {
  int64_t id = 0;
  std::string name;
  QPointer<QObject> context;
  ReceivePort::Handler handler;
  std::atomic<bool> open{true};
};

namespace {
// The engine is one per process; ports from every window share this registry.
struct Registry {
  std::mutex mutex;
  std::unordered_map<int64_t, std::shared_ptr<PortState>> ports;
  int64_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

ReceivePort::ReceivePort(QObject* context, std::string name, Handler handler) : state_(std::make_shared<PortState>()) {
  state_->name = std::move(name);
  state_->context = context;
  state_->handler = std::move(handler);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  state_->id = r.nextId++;
  r.ports.emplace(state_->id, state_);
}

ReceivePort::~ReceivePort() { close(); }

int64_t ReceivePort::nativeId() const { return state_->id; }
const std::string& ReceivePort::name() const { return state_->name; }
bool ReceivePort::isOpen() const { return state_->open.load(); }

void ReceivePort::close() {
  if (!state_->open.exchange(false)) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ports.erase(state_->id);
}

extern "C" bool cvx_post_message(int64_t port, CvxValue* message) {
  if (!message) return false;
  std::shared_ptr<PortState> state;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.ports.find(port);
    if (it == r.ports.end()) return false;
    state = it->second;
  }
  QObject* context = state->context.data();
  if (!context || !state->open.load()) return false;
  // The external bytes change hands only when the answer is true; on false the caller keeps them
  // all, so no path releases them twice.
  Value value;
  Adoption adopted;
  try {
    value = fromNative(*message, ExternalData::Adopt, adopted);
  } catch (const std::exception&) {
    return false;
  }
  const bool queued = QMetaObject::invokeMethod(
      context,
      [state, value = std::move(value)]() mutable {
        if (state->open.load()) state->handler(std::move(value));
      },
      Qt::QueuedConnection);
  if (!queued) adopted.disarm();
  return queued;
}

size_t openPortCount() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.ports.size();
}

}  // namespace cvx
