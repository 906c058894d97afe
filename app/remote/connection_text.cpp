/*
 * Turns what a session knows about its connection into the text, picture name and clipboard
 * content its tab shows. The functions keep no state and do not call each other; the two that need
 * translated words take them through the window scope.
 */
#include "remote/connection_text.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "dialogs/manager/toast.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zr {

QString getConnectionText(WindowScope& scope, bool secure, bool direct, const std::string& streamType) {
  const char* kind = secure ? (direct ? "Direct and encrypted connection" : "Relayed and encrypted connection")
                            : (direct ? "Direct and unencrypted connection" : "Relayed and unencrypted connection");
  const QString text = translateUi(scope, kind);
  if (streamType.empty()) return text;
  const std::string shown = streamType == "Relay" ? "TCP" : streamType;
  return text + " (" + QString::fromStdString(shown) + ")";
}

QString fingerprintTooltipLines(const std::string& fingerprint) {
  if (fingerprint.empty()) return "N/A";
  const QString f = QString::fromStdString(fingerprint);
  // Exactly 40 characters still stay on one line. Sixteen groups of four with blanks between them
  // make 79 characters and split into two lines of 39, without the blank at index 39.
  if (f.size() <= 40) return f;
  // The 40th character is the blank after the eighth group of four digits.
  return f.left(39) + "\n" + f.mid(40);
}

QString connectionIconAsset(const std::string& secure, const std::string& direct) {
  return QString::fromStdString("assets/" + secure + direct + ".svg");
}

void onCopyFingerprint(WindowScope& scope, const std::string& value) {
  if (value.empty()) {
    showToast(scope, translateUi(scope, "no fingerprints").toStdString());
    return;
  }
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(value));
  showToast(scope, value + "\n" + translateUi(scope, "Copied").toStdString());
}

QString remoteTabLabel(const std::string& peerId, bool technician) {
  if (!technician) return QString::fromStdString(peerId);
  // Without a "?" find gives npos and substr keeps the whole id; "12?x" becomes "12".
  return QString::fromStdString(peerId.substr(0, peerId.find('?')));
}

}  // namespace zr
