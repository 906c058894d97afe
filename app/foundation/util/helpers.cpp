/*
 * Turns raw values into what pages show: sizes, durations, capitalised or unbroken text, a colour
 * computed from a text, a picture path by platform and a filtered printer list. Avatars take two
 * steps: avatarSource sorts the text into inline bytes, an address or nothing, and avatarPixmap
 * decodes such bytes into a clipped square. Avatar or printer data that cannot be read gives an
 * empty result.
 */
#include "foundation/util/helpers.h"

#include "foundation/core/redact.h"
#include "bridge/outside_json.h"
#include "bridge/corvidex.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <nlohmann/json.hpp>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcUtil, "zr.util")
}  // namespace

QString readableFileSize(double size) {
  if (size < 1024) return QString::number(size, 'f', 2) + " B";
  if (size < 1048576) return QString::number(size / 1024, 'f', 2) + " KB";
  if (size < 1073741824) return QString::number(size / 1048576, 'f', 2) + " MB";
  return QString::number(size / 1073741824, 'f', 2) + " GB";
}

QString formatDurationToTime(std::chrono::milliseconds duration) {
  // Only whole seconds count, the fraction is cut: 3725999 ms gives 3725 s, so 1 hour, 62 % 60 = 2
  // minutes and 5 seconds. Hours are not wrapped at 24.
  const int64_t total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  auto two = [](int64_t v) { return QString::number(v).rightJustified(2, '0'); };
  return two(total / 3600) + ":" + two(total / 60 % 60) + ":" + two(total % 60);
}

int64_t versionCmp(Corvidex& bind, const std::string& v1, const std::string& v2) {
  return bind.versionToNumber(v1) - bind.versionToNumber(v2);
}

QColor str2color(const QString& text, int alpha) {
  // Unsigned, so the hash of a long text wraps around modulo 2^32, where a signed one would
  // overflow with undefined behaviour.
  uint32_t h = 0;
  for (QChar c : text) h = c.unicode() + 31u * h;
  // Keeps the low 24 bits and clears bit 15, the top bit of green, so green stays at 127 or below.
  const uint32_t rgb = (h & 0xFFFFFF) & 0xFF7FFF;
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(const QString& text) {
  QString s = text;
  s.replace(' ', QChar(0x00A0));
  return s;
}

AvatarSource avatarSource(const QString& avatar) {
  const QString a = avatar.trimmed();
  AvatarSource out;
  if (a.isEmpty()) return out;
  if (a.startsWith("data:image/")) {
    const int comma = a.indexOf(',');
    if (comma < 1) return out;
    auto decoded = QByteArray::fromBase64Encoding(a.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) out.bytes = *decoded;
    return out;
  }
  if (a.startsWith("http://") || a.startsWith("https://")) out.url = a;
  return out;
}

std::optional<QPixmap> avatarPixmap(const QByteArray& bytes, int size, std::optional<double> borderRadius) {
  if (bytes.isEmpty()) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  // Asked before read(), so the limit applies to the claimed size before the pixels are decoded;
  // an image whose size the reader cannot tell is refused too.
  const QSize claimed = reader.size();
  if (!claimed.isValid() || claimed.width() > kAvatarMaxSide || claimed.height() > kAvatarMaxSide) return std::nullopt;
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  const QPixmap source = QPixmap::fromImage(image);
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  const double r = borderRadius.value_or(size / 2.0);
  clip.addRoundedRect(QRectF(0, 0, size, size), r, r);
  p.setClipPath(clip);
  // Expanding fills the square in both directions: a 200x100 image at size 32 becomes 64x32, and
  // only its left 32 columns land in the pixmap.
  p.drawPixmap(0, 0, source.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  return out;
}

std::vector<std::string> getPrinterNames(Corvidex& bind, const std::string& appName) {
  const std::string answer = bind.mainGetPrinterNames();
  if (answer.empty()) return {};
  std::vector<std::string> names;
  try {
    auto list = parseOutsideJson(answer);
    if (!list.is_array()) throw std::runtime_error("not a list");
    const std::string own = appName + " Printer";
    for (const auto& item : list) {
      std::string name = item.is_string() ? item.get<std::string>() : item.dump();
      if (name != own) names.push_back(name);
    }
  } catch (const std::exception& e) {
    qCDebug(lcUtil).noquote() << "failed to parse printer names, err: " + QString::fromStdString(exceptionText(e));
    // Names collected before the failure are dropped too, so the caller gets the full list or none
    // of it.
    return {};
  }
  return names;
}

QString platformImagePath(const QString& platform) {
  if (platform.isEmpty()) return {};
  if (platform == "Mac OS") return "assets/mac.svg";
  if (platform == "Linux") return "assets/linux.svg";
  if (platform == "Android") return "assets/android.svg";
  return "assets/win.svg";
}

}  // namespace zr
