#include "foundation/ui/avatar.h"

#include "foundation/util/bounded_body.h"
#include "foundation/util/helpers.h"
#include "foundation/ui/ui_log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QVBoxLayout>

namespace zr {

QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius, QWidget* fallback,
                           Clock* clock) {
  const AvatarSource source = avatarSource(avatar);
  if (!source.bytes && !source.url) return fallback;
  auto* view = new AvatarView(size, borderRadius, fallback);
  if (source.bytes)
    view->showImage(*source.bytes);
  else
    view->load(QUrl(*source.url), clock);
  return view;
}

AvatarView::AvatarView(int size, std::optional<double> borderRadius, QWidget* fallback, QWidget* parent)
    : QWidget(parent), size_(size), borderRadius_(borderRadius), fallback_(fallback) {
  setFixedSize(size_, size_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (fallback_) {
    layout->addWidget(fallback_);
    fallback_->hide();
  }
}

void AvatarView::showImage(const QByteArray& bytes) {
  auto drawn = avatarPixmap(bytes, size_, borderRadius_);
  if (!drawn) return fail();
  pixmap_ = *drawn;
  update();
  emit settled();
}

void AvatarView::load(const QUrl& url, Clock* clock) {
  if (!network_) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // Qt's own limit on an idle download besides the deadline of the whole one.
  request.setTransferTimeout(static_cast<int>(kAvatarTimeout.count()));
  QNetworkReply* reply = network_->get(request);
  auto* body = new BoundedBody(reply, kAvatarMaxBytes);
  // The reply goes only in its own answer, which cancels the deadline, or with the view, whose deadline
  // goes first; a later load cancels an earlier deadline as it takes its place.
  if (clock) deadline_ = clock->singleShot(kAvatarTimeout, [reply] { reply->abort(); });
  connect(reply, &QNetworkReply::finished, this, [this, reply, body] {
    reply->deleteLater();
    deadline_.cancel();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body->tooLarge() || reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
      // The address may carry a token: only the failure's kind is logged.
      qCDebug(lcUi) << "avatar failed to load:" << reply->error() << status << (body->tooLarge() ? "too large" : "");
      return fail();
    }
    showImage(body->take());
  });
}

void AvatarView::fail() {
  failed_ = true;
  pixmap_ = QPixmap();
  if (fallback_) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    fallback_->show();
  } else {
    setFixedSize(0, 0);
  }
  update();
  emit settled();
}

void AvatarView::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  QPainter p(this);
  p.drawPixmap(0, 0, pixmap_);
}

}  // namespace zr
