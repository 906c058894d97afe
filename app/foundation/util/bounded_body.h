#pragma once
// A network reply's body read while it arrives, and stopped at its limit: a reply that announces
// more, or sends more, is aborted there (its connection closed) instead of being held whole.

#include <QByteArray>
#include <QObject>

class QNetworkReply;

namespace zr {

class BoundedBody : public QObject {
public:
  // Lives as long as the reply, whose child it becomes.
  BoundedBody(QNetworkReply* reply, qint64 limit);
  // The reply was stopped for its size: its body is not to be read.
  bool tooLarge() const { return tooLarge_; }
  // What arrived, once the reply has finished.
  QByteArray take();

private:
  void drain();
  void refuse();
  QNetworkReply* reply_;
  qint64 limit_;
  QByteArray body_;
  bool tooLarge_ = false;
};

}  // namespace zr
