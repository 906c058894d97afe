#pragma once
// The connection manager's list of incoming connections: a copy of the core's list
// that follows its events, one tab per connection, and the rule that hides and
// finally closes the window while no connection is left. It belongs to the
// window's global session object, whose server model hands it the events.

#include "cm/client.h"
#include "foundation/core/clock.h"
#include "session/placeholder_models.h"

#include <qcoro/qcorotask.h>

#include <QLoggingCategory>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QWidget;

namespace zr {

class DesktopTabController;
class FFI;

Q_DECLARE_LOGGING_CATEGORY(lcCm)

// What the list does to its window; the page puts the window manager's actions here,
// tests their own.
struct CmWindowActions {
  std::function<void()> show;      // the later form of showing the window
  std::function<void()> hide;      // the later form of hiding it
  std::function<void()> close;     // asks the window to close
  std::function<void()> minimize;  //
  std::function<void()> toFront;   // on the next turn of the loop
};

class ConnectionList : public QObject, public ConnectionEvents {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kTick{500};
  static constexpr std::chrono::milliseconds kMinimizeAfter{3000};
  // The 13th empty tick in a row asks the window to close.
  static constexpr int kEmptyTicksBeforeClose = 12;

  explicit ConnectionList(FFI& ffi);
  ~ConnectionList() override;

  FFI& ffi() const { return ffi_; }
  const std::vector<std::shared_ptr<Client>>& clients() const { return clients_; }
  std::shared_ptr<Client> find(int64_t id) const;
  int indexOf(int64_t id) const;
  DesktopTabController& tabController() const { return *tabs_; }
  const std::shared_ptr<DesktopTabController>& tabControllerPtr() const { return tabs_; }
  int zeroClientLengthCounter() const { return zeroCounter_; }
  // Seconds a connection has run, by its id: the cards count them, and a refresh that rebuilds the
  // cards keeps them.
  int64_t& runningSeconds(int64_t id) { return runningSeconds_[id]; }
  int64_t runningSeconds(int64_t id) const {
    auto it = runningSeconds_.find(id);
    return it == runningSeconds_.end() ? 0 : it->second;
  }
  bool minimizePending() const { return cmHiddenTimer_.isActive(); }
  // Pointer activity in the window: a pending minimise is dropped.
  void cancelMinimize();

  CmWindowActions window;
  // The page of a client's tab.
  std::function<QWidget*(const std::shared_ptr<Client>&)> cardBuilder;
  bool hideCm() const;
  bool isConnectionManager() const;

  // The periodic update of the connection-manager window; runs for the life of the list.
  void startTicks();
  // The connection manager's part of an update tick: the core's count against the list's.
  QCoro::Task<> checkClients();

  QCoro::Task<> updateClientState();
  void addConnection(const OJson& evt) override;
  void onClientRemove(const OJson& evt) override;
  void updateVoiceCallState(const OJson& evt) override;
  void showElevationChanged() override { emit changed(); }
  void sendLoginResponse(Client& client, bool res);
  QCoro::Task<> closeAll();
  void jumpTo(int64_t id);
  // Grants or withdraws a permission; the client's field changes only once the core
  // confirmed. Answers whether it did.
  QCoro::Task<bool> switchPermission(std::shared_ptr<Client> client, std::string name, bool enabled);

signals:
  void changed();

private:
  void addTab(const std::shared_ptr<Client>& client);
  void removeAt(int index);

  FFI& ffi_;
  std::shared_ptr<DesktopTabController> tabs_;
  std::vector<std::shared_ptr<Client>> clients_;
  int zeroCounter_ = 0;
  std::unordered_map<int64_t, int64_t> runningSeconds_;
  TimerHandle cmHiddenTimer_;
};

// The list of the window's global session object; none outside the connection manager.
ConnectionList* connectionListOf(FFI& ffi);

// Every session object of this window gets its list from now on.
void installConnectionList(class WindowScope& scope);

}  // namespace zr
