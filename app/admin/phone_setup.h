#pragma once
// Enrolment of a host-edition computer by phone: every step is one run of the host
// agent's "phone-setup" with a small JSON request on standard input and a JSON reply
// on standard output. The dialog shows the QR code and matching code, takes an
// invitation code instead, and names the computer once the phone approved it.

#include "bridge/core_future.h"
#include "foundation/core/scope.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace zr {

class OverlayDialogManager;
class WindowScope;

inline constexpr int kPhoneSetupOutputLimit = 16384;
inline constexpr const char* kPhoneSetupRequestError =
    "Could not complete this request. Check the connection and invitation, then try again.";

struct PhoneSetupFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One agent call: the reply object, or PhoneSetupFailure. Runs as a flow of `window`.
QCoro::Task<nlohmann::ordered_json> runPhoneSetup(WindowScope& window, nlohmann::ordered_json request);

// Whether rows make a QR module matrix of versions 1 to 16.
bool phoneQrValid(const QStringList& rows);
struct PhoneQrGeometry {
  int scale = 0;
  int side = 0;
  int left = 0;
  int top = 0;
};
PhoneQrGeometry phoneQrGeometry(int modules, int width, int height);

// Paints a QR module matrix given as rows of '0' and '1', with its quiet zone.
class PhoneQRCode : public QWidget {
public:
  explicit PhoneQRCode(QWidget* parent = nullptr);
  // Repaints only when the rows differ from the last ones; answers whether they did.
  bool setRows(const QStringList& rows);
  const QStringList& rows() const { return rows_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QStringList rows_;
  QString joined_;
};

// The pending cancellation of the phone set-up dialog closed last; one per window.
struct PhoneSetupCleanup {
  std::optional<CoreFuture<bool>> current;
  uint64_t serial = 0;
};

class ZantorRemotePhoneSetup : public QWidget {
public:
  // `closeDialog` takes the dialog away; the view goes with it.
  ZantorRemotePhoneSetup(WindowScope& window, std::function<void()> closeDialog, QWidget* parent = nullptr);
  ~ZantorRemotePhoneSetup() override;

  void request(const std::string& action, nlohmann::ordered_json values = nlohmann::ordered_json::object());
  void finish();
  void copyCode();
  void close();
  QString group() const;

  const std::string& phase() const { return phase_; }
  const QString& error() const { return error_; }
  bool busy() const { return busy_; }
  bool closing() const { return closing_; }
  const nlohmann::ordered_json& data() const { return data_; }
  // What the dialog frame shows around the content: the title and the buttons, left to right.
  QLabel* titleLabel() const { return title_; }
  std::vector<QWidget*> actionButtons() const;

private:
  QCoro::Task<> awaitReply(CoreFuture<nlohmann::ordered_json> reply);
  void poll();
  void pressInvitation();
  void render();
  QString approvalAddress() const;

  WindowScope& window_;
  Scope scope_;
  std::function<void()> closeDialog_;
  TimerHandle timer_;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  std::string phase_ = "idle";
  QString error_;
  QString checkedInvitation_;
  bool busy_ = false;
  bool invitationVisible_ = false;
  bool closing_ = false;
  std::optional<CoreFuture<nlohmann::ordered_json>> activeRequest_;

  QLabel* title_ = nullptr;
  QWidget* pending_ = nullptr;
  PhoneQRCode* qr_ = nullptr;
  QLabel* code_ = nullptr;
  QPushButton* copy_ = nullptr;
  QLabel* fallback_ = nullptr;
  QPushButton* invitationToggle_ = nullptr;
  QWidget* invitationSection_ = nullptr;
  QLineEdit* invitation_ = nullptr;
  QLabel* invitationGroup_ = nullptr;
  QPushButton* invitationButton_ = nullptr;
  QWidget* approved_ = nullptr;
  QLabel* approvedFor_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* nameCounter_ = nullptr;
  QLabel* retry_ = nullptr;
  QLabel* finishing_ = nullptr;
  QWidget* idle_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* finishButton_ = nullptr;
};

// Opens the dialog over the window; completes, without a result, when it closes.
CoreFuture<std::optional<bool>> showPhoneSetup(WindowScope& window, OverlayDialogManager& dialogs);

}  // namespace zr
