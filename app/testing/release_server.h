#pragma once
// A release of a new version on a loopback web server: the release page (the
// download address and its checksum), the file itself, and a file that sends its
// first half and then stalls until the server goes.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>

namespace zr::testing {

class ReleaseServer : public QObject {
public:
  explicit ReleaseServer(QByteArray payload = QByteArray(256 * 1024, 'z'));

  // "/release": {"download": file(), "sha256": the payload's}; publishing a wrong
  // checksum makes every download fail its check.
  std::string releasePage() const { return url("/release"); }
  std::string file() const { return url("/file.bin"); }
  // "/stalled": a release page whose file never completes.
  std::string stalledReleasePage() const { return url("/stalled"); }
  std::string stalledFile() const { return url("/stalled.bin"); }
  // Any other path: "/notes" is a page that names no download, the rest are missing.
  std::string url(const char* path) const;

  void publishWrongChecksum() { wrongChecksum_ = true; }
  // How many requests of each path arrived.
  int requests(const QByteArray& path) const { return static_cast<int>(seen_.count(path)); }

private:
  void answer(QTcpSocket* socket);
  QByteArray manifest(const std::string& download) const;

  QTcpServer server_;
  QByteArray payload_;
  bool wrongChecksum_ = false;
  QList<QByteArray> seen_;
};

}  // namespace zr::testing
