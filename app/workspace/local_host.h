#pragma once
// Who this computer is, as the Host installed on it (if any) tells: its engine id and the
// service's id of it, never a credential. The technician's own computer is refused as a target.

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace zr {

class Scope;

inline constexpr std::chrono::milliseconds kHostProbeLimit{5'000};
inline constexpr const char* kOwnComputerText = "This is your computer. Use a Viewer on another computer to control it.";

// The refusal of the technician's own computer.
class OwnComputerError : public std::runtime_error {
public:
  OwnComputerError() : std::runtime_error(kOwnComputerText) {}
};

struct ZantorRemoteLocalHost {
  using Json = nlohmann::ordered_json;
  // The installed Host's folder: ProgramW6432, else ProgramFiles, else "C:\Program Files",
  // then "ZantorRemoteHost".
  static QString hostFolder();
  // {"corvidexId", "deviceId"} as far as known; the empty object when nothing is. Never fails.
  static QCoro::Task<Json> identity(Scope& scope);
  static bool matchesPeer(const Json& local, const std::string& peer);
  // Fails with OwnComputerError when `peer` is this computer.
  static QCoro::Task<> requireOtherComputer(Scope& scope, std::string peer);
};

// Runs `program` with `args` directly (no shell) for at most `limit`: its exit code and
// standard output, or none when it could not start or ran too long (it is then killed).
struct ProbeResult {
  int exitCode = -1;
  QByteArray output;
};
QCoro::Task<std::optional<ProbeResult>> runProbe(Scope& scope, QString program, QStringList args,
                                                 std::chrono::milliseconds limit);

}  // namespace zr
