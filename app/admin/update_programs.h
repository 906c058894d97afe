#pragma once
// Where the outside update programs and the host agent live and how the process
// hands itself over to the updater: the folder of the running executable, a
// detached start and the process's end. Tests put their own into the window's scope.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr const char* kProgramSuffix = "";
#endif

inline constexpr const char* kHostAgentName = "aidharbor-agent";
inline constexpr const char* kViewerUpdaterName = "zantorremote-update";
inline constexpr const char* kViewerUpdateRunnerName = "viewer-update-runner";

struct AdminPrograms {
  // The folder of the programs; empty: the running executable's.
  QString folder;
  // Starts a program that outlives this process; false when it did not start.
  std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
  // Ends this process at once.
  std::function<void(int code)> exitProcess;
  // Copies a file; false when it could not.
  std::function<bool(const QString& from, const QString& to)> copyFile;
  // The host of the management service's origin, for the phone's approval address.
  std::string serviceOrigin = "https://manage.zantorremote.com";
};

// The scope's programs, else the defaults.
AdminPrograms adminPrograms(WindowScope& scope);
QString programPath(WindowScope& scope, const char* name);

// SHA-256 of a file's bytes; none when it cannot be read.
std::optional<QByteArray> fileSha256(const QString& path);

// Copies the updater into a new folder of the temporary folder that only this user can
// write, and checks the copy's digest against the original's. The copy's path, or the
// reason it cannot be used.
struct PreparedRunner {
  QString path;
  QString error;
};
PreparedRunner prepareUpdateRunner(const QString& updater,
                                   const std::function<bool(const QString&, const QString&)>& copyFile);

}  // namespace zr
