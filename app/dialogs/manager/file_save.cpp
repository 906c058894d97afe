/*
 * Asks for a path to save to and hands it back through a future. A FileSaveDialog in the window's
 * locator is used first; otherwise a Qt dialog is opened, the function returns at once, and the
 * future completes later from the dialog's signals. Only the Qt path puts the choice through
 * withAllowedExtension here.
 */
#include "dialogs/manager/file_save.h"

#include "foundation/async/async.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace zr {

namespace {

CoreFuture<std::optional<std::string>> toolkitSave(WindowScope& scope, const FileSaveRequest& request) {
  SharedCompleter<std::optional<std::string>> done(scope);
  QStringList filters;
  for (const auto& ext : request.allowedExtensions) filters << QStringLiteral("*.%1").arg(QString::fromStdString(ext));
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString start = QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(QString::fromStdString(request.fileName));
  auto* dialog = new QFileDialog(scope.rootWidget(), QString::fromStdString(request.title), start,
                                 filters.isEmpty() ? QString() : filters.join(' '));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The platform's own dialog may run a loop of its own; this one never does.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // The dialog goes away by itself after closing, and the connections that have it as context go
  // with it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!request.allowedExtensions.empty()) dialog->setDefaultSuffix(QString::fromStdString(request.allowedExtensions[0]));
  // Copied, because the handler runs after this function has returned and `request` may be gone by
  // then.
  const auto extensions = request.allowedExtensions;
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, extensions](const QString& file) mutable {
    done.complete(std::optional<std::string>(withAllowedExtension(file.toStdString(), extensions)));
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog,
                   [done]() mutable { done.complete(std::optional<std::string>()); });
  // A window that closes under the dialog ends it as a cancel.
  QObject::connect(&scope, &WindowScope::closing, dialog, [dialog] { dialog->reject(); });
  dialog->open();
  return done.future();
}

}  // namespace

std::string withAllowedExtension(const std::string& path, const std::vector<std::string>& allowedExtensions) {
  if (allowedExtensions.empty()) return path;
  const QString p = QString::fromStdString(path);
  // Case is ignored: for "png", "shot.PNG" stays as it is, while "shot.png.txt" becomes
  // "shot.png.txt.png".
  for (const auto& ext : allowedExtensions)
    if (p.endsWith("." + QString::fromStdString(ext), Qt::CaseInsensitive)) return path;
  return path + "." + allowedExtensions.front();
}

CoreFuture<std::optional<std::string>> saveFileDialog(WindowScope& scope, const FileSaveRequest& request) {
  // An entry whose `save` is empty is passed over as if there were none.
  if (auto own = scope.locator().tryFind<FileSaveDialog>(); own && own->save) return own->save(scope, request);
  return toolkitSave(scope, request);
}

}  // namespace zr
