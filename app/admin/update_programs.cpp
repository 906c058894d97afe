/*
 * Fills in the folder and functions by which an update starts programs, and makes a checked copy
 * of the updater to run. Values found in the window's scope come first and defaults fill only the
 * gaps. prepareUpdateRunner hashes the updater, copies it into a new folder and hashes the copy;
 * path is set only when both digests agree, else error says why.
 */
#include "admin/update_programs.h"

#include "admin/admin_log.h"
#include "foundation/core/window_scope.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace zr {

AdminPrograms adminPrograms(WindowScope& scope) {
  AdminPrograms programs;
  // Works on a copy, so the defaults set below never reach the object held by the scope. One that
  // has only copyFile set keeps it and gets the default folder, start and exit.
  if (auto own = scope.locator().tryFind<AdminPrograms>()) programs = *own;
  if (programs.folder.isEmpty()) programs.folder = QCoreApplication::applicationDirPath();
  if (!programs.startDetached)
    programs.startDetached = [](const QString& program, const QStringList& arguments) {
      return QProcess::startDetached(program, arguments);
    };
  if (!programs.copyFile)
    programs.copyFile = [](const QString& from, const QString& to) { return QFile::copy(from, to); };
  if (!programs.exitProcess)
    programs.exitProcess = [](int code) {
      // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output
      // could be lost without this.
      std::fflush(nullptr);
      std::_Exit(code);
    };
  return programs;
}

QString programPath(WindowScope& scope, const char* name) {
  return QDir(adminPrograms(scope).folder).filePath(QString::fromLatin1(name) + kProgramSuffix);
}

std::optional<QByteArray> fileSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result();
}

PreparedRunner prepareUpdateRunner(const QString& updater,
                                   const std::function<bool(const QString&, const QString&)>& copyFile) {
  const auto original = fileSha256(updater);
  if (!original) return {{}, "The update program could not be read."};
  // mkdtemp-style: a new folder readable and writable by this user only.
  QTemporaryDir dir(QDir::temp().filePath("zantorremote-viewer-update-XXXXXX"));
  if (!dir.isValid()) return {{}, "No private temporary folder could be made for the update."};
  // The folder must outlive this function, since the caller gets a path inside it. From here on
  // the failure paths have to remove it themselves.
  dir.setAutoRemove(false);
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString copy = QDir(dir.path()).filePath(QString::fromLatin1(kViewerUpdateRunnerName) + kProgramSuffix);
  if (!copyFile(updater, copy)) {
    QDir(dir.path()).removeRecursively();
    return {{}, "The update program could not be copied."};
  }
  QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const auto copied = fileSha256(copy);
  // An unreadable copy counts as a mismatch.
  if (!copied || *copied != *original) {
    qCWarning(lcAdmin) << "the copied update program does not match the installed one";
    QDir(dir.path()).removeRecursively();
    return {{}, "The copied update program does not match the installed one. The update was not started."};
  }
  return {copy, {}};
}

}  // namespace zr
