#pragma once
// The deep-link channel of a main-window process: the link it was started
// with, and the links that later starts of the runner hand over to it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cvx::links {

// The link of a start: its first argument when that has the form "scheme://...".
std::optional<std::string> linkFromArguments(const QStringList& args);
// A start of the main window, not of a session window, the connection manager or the install page.
bool isMainWindowStart(const QStringList& args);

void setInitialLink(std::optional<std::string> link);
std::optional<std::string> initialLink();

struct SubscriberState;

// Stops deliveries when cancelled or destroyed.
class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<SubscriberState> s) : s_(std::move(s)) {}
  Subscription(Subscription&& o) noexcept = default;
  Subscription& operator=(Subscription&& o) noexcept;
  ~Subscription() { cancel(); }
  void cancel();
  bool isActive() const { return s_ != nullptr; }

private:
  std::shared_ptr<SubscriberState> s_;
};

// Later links arrive on the thread of `context`, each on its own turn of the
// loop. Links that came while nobody listened go to the first subscriber.
Subscription subscribe(QObject* context, std::function<void(const std::string& link)> onLink,
                       std::function<void(const std::string& error)> onError = {});
// Thread-safe.
void publish(std::string link);
void publishError(std::string error);

// The name of this user's channel; one per configuration folder.
QString serverName();

// Makes this process the one that receives later links. False when another
// process already is.
bool claim();
// Gives the claim up (the process's end does the same).
void release();
bool isClaimed();

// Hands a link to the process that holds the claim; `done` runs on the loop of
// `context` with true once that process has taken it.
void handOff(const std::string& link, QObject* context, std::function<void(bool taken)> done);

// Before the process has an application: a main-window start with a link while a
// main window runs hands the link over on a loop of its own, without connecting to the
// window system or loading the module. Answers whether the running one took it (this
// start then ends); otherwise the start goes on as usual.
bool handOffWithoutGui(int& argc, char** argv);

// The runner's start: a main-window start with a link hands it to the running
// main window and then `handedOff` runs; otherwise this process claims the
// channel (main-window starts only) and `proceed` runs. Both run on the loop.
// Answers true when `proceed` is sure to run, which is known at once unless a link is handed over.
bool startOrHandOff(const QStringList& args, std::function<void()> proceed, std::function<void()> handedOff);

// Largest link a later start may hand over.
inline constexpr int kMaxLinkBytes = 64 * 1024;

}  // namespace cvx::links
