#include "foundation/util/bounded_body.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace zr {

BoundedBody::BoundedBody(QNetworkReply* reply, qint64 limit) : QObject(reply), reply_(reply), limit_(limit) {
  connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
    bool known = false;
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced > limit_) refuse();
  });
  connect(reply, &QNetworkReply::readyRead, this, &BoundedBody::drain);
}

void BoundedBody::drain() {
  if (tooLarge_) return;
  // One byte past the limit is enough to know.
  const qint64 room = limit_ + 1 - body_.size();
  body_ += reply_->read(room);
  if (body_.size() > limit_) refuse();
}

void BoundedBody::refuse() {
  if (tooLarge_) return;
  tooLarge_ = true;
  body_ = QByteArray();
  // abort() finishes the reply at once; whoever awaits it finds tooLarge() set.
  reply_->abort();
}

QByteArray BoundedBody::take() {
  drain();
  if (tooLarge_) return {};
  return std::move(body_);
}

}  // namespace zr
