#pragma once
// A user's avatar from an inline image or a web address.

#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <optional>

#include "foundation/core/clock.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace zr {

// Larger avatar images are not drawn (a download stops at the limit), and a download that takes
// longer is given up.
inline constexpr qsizetype kAvatarMaxBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kAvatarTimeout{10'000};

// The avatar of `avatar`, drawn size by size with rounded corners (a circle unless
// `borderRadius` is given), or `fallback` (which may be none) when the text names no image.
// An image that cannot be loaded or decoded also gives way to the fallback, or to an empty
// box of size zero. The avatar view takes ownership of the fallback. A download's deadline runs
// on `clock`; without one only an idle download is given up.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius = {},
                           QWidget* fallback = nullptr, Clock* clock = nullptr);

// The view of an avatar: its image once there is one, else the fallback.
class AvatarView : public QWidget {
  Q_OBJECT
public:
  AvatarView(int size, std::optional<double> borderRadius, QWidget* fallback, QWidget* parent = nullptr);
  void showImage(const QByteArray& bytes);
  // Loads the image from `url`, within kAvatarMaxBytes and kAvatarTimeout (on `clock`, when
  // given); a failure shows the fallback.
  void load(const QUrl& url, Clock* clock = nullptr);
  bool hasImage() const { return !pixmap_.isNull(); }
  bool showsFallback() const { return failed_; }
  const QPixmap& pixmap() const { return pixmap_; }
  QWidget* fallback() const { return fallback_; }

signals:
  // The image is shown or the fallback has taken its place.
  void settled();

protected:
  void paintEvent(QPaintEvent*) override;

private:
  void fail();
  int size_;
  std::optional<double> borderRadius_;
  QWidget* fallback_;  // a child of the avatar once laid out
  QPixmap pixmap_;
  bool failed_ = false;
  QNetworkAccessManager* network_ = nullptr;
  TimerHandle deadline_;
};

}  // namespace zr
