#pragma once
// The page of one incoming connection in the connection manager: who connects, for
// what and since when; the permissions the local user may switch while it runs; and
// the actions that fit its state. Every button and tile acts through the click guard.

#include "cm/client.h"
#include "foundation/core/clock.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace zr {

class ConnectionList;
class Scope;

// The permission tiles of a client kind, in their order, as (name, field name, tooltip key).
struct PermissionTile {
  const char* name;
  const char* tooltip;
};
std::vector<PermissionTile> permissionTiles(ClientType type, bool privacyModes);

class ConnectionCard : public QWidget {
  Q_OBJECT
public:
  ConnectionCard(ConnectionList& list, std::shared_ptr<Client> client, QWidget* parent = nullptr);
  ~ConnectionCard() override;

  const std::shared_ptr<Client>& client() const { return client_; }
  // The running time, kept by the list for the connection's id so that a refresh keeps it.
  int seconds() const;
  // The device menu of "Audio input" while it is open.
  QWidget* audioInputMenu() const { return audioMenu_; }
  // Built again from the client's fields.
  void rebuild();

private:
  QWidget* buildHeader();
  QWidget* buildBoard();
  QWidget* buildPanel();
  QWidget* button(const std::string& key, const char* color, std::function<void()> action, bool outlined = false);
  void guarded(std::function<void()> action);
  void accept(bool elevate);
  void closeEnded();
  void switchTile(const std::string& name, bool enabled);
  QCoro::Task<> switchAndShow(std::string name, bool enabled);
  void openAudioInputMenu(QPoint at);
  QCoro::Task<> showDevices(QPoint at);

  ConnectionList& list_;
  std::shared_ptr<Client> client_;
  // The card's own flows, inside the session's.
  std::unique_ptr<Scope> scope_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* body_ = nullptr;
  QLabel* status_ = nullptr;
  // Deletes itself when it closes.
  QPointer<QWidget> audioMenu_;
  TimerHandle clock_;
  // A tile whose change the core refused, shown until the next change.
  std::string failedTile_;
  bool selectedOnce_ = false;
};

QWidget* buildConnectionCard(ConnectionList& list, const std::shared_ptr<Client>& client);

}  // namespace zr
