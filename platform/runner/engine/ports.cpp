#include <corvidex/ports.h>

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cvx {

struct PortState {
  int64_t id = 0;
  std::string name;
  // Read only on the context's own thread; other threads see `contextAlive`.
  QPointer<QObject> context;
  QThread* thread = nullptr;
  std::atomic<bool> contextAlive{true};
  ReceivePort::Handler handler;
  std::atomic<bool> open{true};
};

namespace {
// Messages for the ports of one thread, in the order posted. One queued call drains all
// that have arrived by the time it runs: a burst of stream items costs one turn of the
// loop, not one event each.
class Relay : public QObject {
public:
  // Called with the registry locked; answers false when nothing could be queued.
  bool post(std::shared_ptr<PortState> state, Value value) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = queue_.empty();
      queue_.emplace_back(std::move(state), std::move(value));
    }
    if (!first) return true;
    if (QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection)) return true;
    std::lock_guard lock(mutex_);
    queue_.clear();
    return false;
  }

private:
  void drain() {
    std::vector<std::pair<std::shared_ptr<PortState>, Value>> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(queue_);
    }
    for (auto& [state, value] : items)
      if (state->open.load() && state->context) state->handler(std::move(value));
  }

  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<PortState>, Value>> queue_;
};

// The engine is one per process; ports from every window share this registry.
// Messages are queued on one relay object per receiving thread, never on a port's context:
// a core thread could otherwise post to a context that its own thread is destroying, and
// the message would then be delivered to freed memory.
struct Registry {
  std::mutex mutex;
  std::unordered_map<int64_t, std::shared_ptr<PortState>> ports;
  std::unordered_map<QThread*, Relay*> relays;
  int64_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Called with the registry locked.
void ensureRelay(Registry& r, QThread* thread) {
  if (!thread || r.relays.count(thread)) return;
  auto* relay = new Relay;
  relay->moveToThread(thread);
  r.relays.emplace(thread, relay);
  // A thread that ends takes its relay; the main thread's lives as long as the process.
  QObject::connect(thread, &QThread::finished, relay, [thread] {
    auto& reg = registry();
    Relay* gone = nullptr;
    {
      std::lock_guard lock(reg.mutex);
      auto it = reg.relays.find(thread);
      if (it == reg.relays.end()) return;
      gone = it->second;
      reg.relays.erase(it);
    }
    delete gone;
  }, Qt::DirectConnection);
}
}  // namespace

ReceivePort::ReceivePort(QObject* context, std::string name, Handler handler) : state_(std::make_shared<PortState>()) {
  state_->name = std::move(name);
  state_->context = context;
  state_->thread = context ? context->thread() : nullptr;
  state_->contextAlive = context != nullptr;
  state_->handler = std::move(handler);
  if (context) {
    std::weak_ptr<PortState> weak = state_;
    QObject::connect(context, &QObject::destroyed, [weak] {
      if (auto s = weak.lock()) s->contextAlive = false;
    });
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  ensureRelay(r, state_->thread);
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
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.ports.find(port);
  if (it == r.ports.end()) return false;
  std::shared_ptr<PortState> state = it->second;
  auto relay = r.relays.find(state->thread);
  if (relay == r.relays.end() || !state->contextAlive.load() || !state->open.load()) return false;
  // The external bytes change hands only when the answer is true; on false the caller keeps them
  // all, so no path releases them twice.
  Value value;
  Adoption adopted;
  try {
    value = fromNative(*message, ExternalData::Adopt, adopted);
  } catch (const std::exception&) {
    return false;
  }
  // The relay cannot go while the registry is locked, so the message is queued on a live object.
  const bool queued = relay->second->post(std::move(state), std::move(value));
  if (!queued) adopted.disarm();
  return queued;
}

size_t openPortCount() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.ports.size();
}

}  // namespace cvx
