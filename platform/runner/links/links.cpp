/*
 * Passes links and error texts from whoever publishes them to subscribers in the same process, and
 * recognises a link among the start arguments. Publishing picks the live subscribers under the
 * channel's mutex, then posts one queued call per subscriber to its context object, so callbacks
 * run from that object's event loop and without the mutex held. Links published while nobody
 * listens wait in a bounded queue that the next subscriber takes whole; errors are not kept.
 */
#include <corvidex/links.h>

#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace cvx::links {

struct SubscriberState {
  QPointer<QObject> context;
  std::function<void(const std::string&)> onLink;
  std::function<void(const std::string&)> onError;
  std::atomic<bool> active{true};
};

namespace {

// Links kept for the first subscriber; a flood from later starts drops the oldest.
constexpr size_t kMaxPending = 16;

// The channel is one per process: the runner fills it, every window reads it.
struct Channel {
  std::mutex mutex;
  std::optional<std::string> initial;
  std::vector<std::shared_ptr<SubscriberState>> subscribers;
  std::deque<std::string> pending;
};

Channel& channel() {
  static Channel c;
  return c;
}

// The queued call holds only a weak pointer and checks again when it runs, so a subscriber
// cancelled between posting and delivery gets nothing.
void deliver(const std::shared_ptr<SubscriberState>& s, std::function<void(SubscriberState&)> call) {
  std::weak_ptr<SubscriberState> weak = s;
  QObject* context = s->context.data();
  if (!context) return;
  QMetaObject::invokeMethod(
      context,
      [weak, call = std::move(call)] {
        auto state = weak.lock();
        if (state && state->active.load() && state->context) call(*state);
      },
      Qt::QueuedConnection);
}

// The live subscribers; the ones whose context has gone are dropped.
std::vector<std::shared_ptr<SubscriberState>> liveSubscribers(Channel& c) {
  // Call with the channel's mutex held. The result is a copy, so callers can post after unlocking.
  std::erase_if(c.subscribers, [](const auto& s) { return !s->active.load() || !s->context; });
  return c.subscribers;
}

}  // namespace

std::optional<std::string> linkFromArguments(const QStringList& args) {
  static const QRegularExpression link(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  if (args.isEmpty() || !link.match(args.first()).hasMatch()) return std::nullopt;
  return args.first().toStdString();
}

bool isMainWindowStart(const QStringList& args) {
  if (!args.isEmpty() && (args.first() == QLatin1String("multi_window") || args.first() == QLatin1String("--cm")))
    return false;
  return !args.contains(QStringLiteral("--install"));
}

void setInitialLink(std::optional<std::string> link) {
  auto& c = channel();
  std::lock_guard lock(c.mutex);
  c.initial = std::move(link);
}

std::optional<std::string> initialLink() {
  auto& c = channel();
  std::lock_guard lock(c.mutex);
  return c.initial;
}

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  // Without this check a self-move would cancel the subscription it is meant to keep.
  if (this != &o) {
    cancel();
    s_ = std::move(o.s_);
  }
  return *this;
}

void Subscription::cancel() {
  if (!s_) return;
  // Cleared before the removal, because calls already queued look at this flag and not at the
  // list.
  s_->active = false;
  auto& c = channel();
  {
    std::lock_guard lock(c.mutex);
    std::erase(c.subscribers, s_);
  }
  s_.reset();
}

Subscription subscribe(QObject* context, std::function<void(const std::string&)> onLink,
                       std::function<void(const std::string&)> onError) {
  auto s = std::make_shared<SubscriberState>();
  s->context = context;
  s->onLink = std::move(onLink);
  s->onError = std::move(onError);
  std::deque<std::string> waiting;
  {
    auto& c = channel();
    std::lock_guard lock(c.mutex);
    c.subscribers.push_back(s);
    // Under the same lock as the registration, so a link published meanwhile is either in this
    // batch or sent to the new subscriber, not lost or doubled.
    waiting.swap(c.pending);
  }
  for (auto& link : waiting)
    deliver(s, [link](SubscriberState& st) {
      if (st.onLink) st.onLink(link);
    });
  return Subscription(s);
}

void publish(std::string link) {
  std::vector<std::shared_ptr<SubscriberState>> targets;
  {
    auto& c = channel();
    std::lock_guard lock(c.mutex);
    targets = liveSubscribers(c);
    if (targets.empty()) {
      // After 20 unheard links, 0 to 19, the queue holds 4 to 19.
      if (c.pending.size() == kMaxPending) c.pending.pop_front();
      c.pending.push_back(std::move(link));
      return;
    }
  }
  for (const auto& s : targets)
    deliver(s, [link](SubscriberState& st) {
      if (st.onLink) st.onLink(link);
    });
}

void publishError(std::string error) {
  std::vector<std::shared_ptr<SubscriberState>> targets;
  {
    auto& c = channel();
    std::lock_guard lock(c.mutex);
    targets = liveSubscribers(c);
  }
  for (const auto& s : targets)
    deliver(s, [error](SubscriberState& st) {
      if (st.onError) st.onError(error);
    });
}

}  // namespace cvx::links
