#pragma once
// The "2FA" card of the Vuzorudo tab: two-factor authentication of incoming
// connections switched on (through an enrolment dialog that verifies a code of the
// authenticator app) and off, the Telegram bot and the trusted devices. The core
// keeps the secret, the token and the devices; the secret is shown only in the
// enrolment dialog and is never logged.

#include "foundation/core/observable.h"

#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QImage;
class QPushButton;

namespace zr {

class WindowScope;

// How long a device stays trusted after it passed the second factor.
inline constexpr int64_t kTrustedDeviceMs = 7'776'000'000;  // 90 days

struct TrustedDevice {
  std::vector<int> hwid;
  int64_t time = 0;
  std::string id, name, platform;
  bool operator==(const TrustedDevice&) const = default;

  // Throws on a missing field or one of the wrong type.
  static TrustedDevice fromJson(const nlohmann::ordered_json& j);
  // The days column: whole days left at `nowMs`, halves rounded up; "0" once expired.
  std::string daysRemaining(int64_t nowMs) const;
};

// The core's answer read as devices, newest first; a bad answer gives the devices read
// before the fault (logged, never shown).
std::vector<TrustedDevice> parseTrustedDevices(const std::string& answer);
QCoro::Task<std::vector<TrustedDevice>> getTrustedDevices(WindowScope& scope);

// The secret of a provisioning text: what follows "secret=" up to the next "&"; "" without one.
QString provisioningSecret(const QString& provisioning);

// The QR code of `text` (error correction L, version chosen by the encoder) on white,
// `size` pixels square; a null image when the text does not fit a code.
QImage qrCodeImage(const QString& text, int size);

// The card's rows for the tab's build; `rebuildTab` runs after every change.
QWidget* twoFactorCard(WindowScope& scope, bool locked, std::function<void()> rebuildTab);

// Switches two-factor authentication off when it is on, else runs the enrolment dialog.
QCoro::Task<> change2fa(WindowScope& scope, std::function<void()> callback);
// Removes the bot when one is set, else runs the bot dialog.
QCoro::Task<> changeBot(WindowScope& scope, std::function<void()> callback);
// Reads the trusted devices, then opens the manage dialog.
QCoro::Task<> manageTrustedDeviceDialog(WindowScope& scope);

// The manage dialog's table: a select-all box, then one row per device.
class TrustedDevicesTable : public QWidget {
  Q_OBJECT
public:
  TrustedDevicesTable(WindowScope& scope, Observable<std::vector<TrustedDevice>>& devices,
                      Observable<std::vector<std::vector<int>>>& selected, QWidget* parent = nullptr);
  QCheckBox* selectAllBox() const { return selectAll_; }
  // The box of the device in row `row` (list order), none past the end.
  QCheckBox* rowBox(int row) const;
  // The texts of a row: platform, ID, user name, days remaining.
  QStringList rowTexts(int row) const;
  int rowCount() const { return static_cast<int>(rowBoxes_.size()); }

private:
  void rebuild();
  void setSelectAll();
  WindowScope& scope_;
  Observable<std::vector<TrustedDevice>>& devices_;
  Observable<std::vector<std::vector<int>>>& selected_;
  QWidget* grid_ = nullptr;
  QCheckBox* selectAll_ = nullptr;
  std::vector<QCheckBox*> rowBoxes_;
  std::vector<QStringList> rowTexts_;
  Subscription devicesSub_, selectedSub_;
};

}  // namespace zr
