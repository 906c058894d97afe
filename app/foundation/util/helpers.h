#pragma once
// Small helpers shared by many pages.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class Corvidex;

QString readableFileSize(double size);
QString formatDurationToTime(std::chrono::milliseconds duration);
int64_t versionCmp(Corvidex& bind, const std::string& v1, const std::string& v2);
QColor str2color(const QString& text, int alpha = 255);
QString toCapitalized(const QString& text);
QString nonBreaking(const QString& text);
inline bool isPointInRect(QPointF p, QRectF r) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// What an avatar text names: inline image bytes, an address to load, or nothing.
struct AvatarSource {
  std::optional<QByteArray> bytes;
  std::optional<QString> url;
};
AvatarSource avatarSource(const QString& avatar);
// The inline image drawn size by size with rounded corners, or none for the fallback.
// An image larger than this on either side is not decoded: a small file may claim a huge picture.
inline constexpr int kAvatarMaxSide = 4096;
std::optional<QPixmap> avatarPixmap(const QByteArray& bytes, int size, std::optional<double> borderRadius = {});

// The printer list without this program's own printer; bad data gives the empty list.
std::vector<std::string> getPrinterNames(Corvidex& bind, const std::string& appName);

QString platformImagePath(const QString& platform);

}  // namespace zr
