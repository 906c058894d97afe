// Avatar images from outside (a peer's or the account's avatar, inline or downloaded): whatever the
// bytes, the avatar text is taken apart without fault and an image is drawn at the asked size or
// refused; a picture that claims more than the side limit is never decoded.
#include "foundation/util/helpers.h"

#include "qt_loop.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QBuffer>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  zr::fuzz::startApp<QGuiApplication>(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // As a downloaded image, at the sizes the views draw.
  for (int side : {32, 70}) {
    const auto drawn = zr::avatarPixmap(bytes, side, side == 70 ? std::optional<double>(15.0) : std::nullopt);
    if (drawn && drawn->size() != QSize(side, side)) std::abort();
    if (drawn) {
      QBuffer buffer;
      buffer.setData(bytes);
      const QSize claimed = QImageReader(&buffer).size();
      if (claimed.width() > zr::kAvatarMaxSide || claimed.height() > zr::kAvatarMaxSide) std::abort();
    }
  }
  // As the avatar text of a record: an inline image or an address.
  const zr::AvatarSource source = zr::avatarSource(QString::fromUtf8(bytes));
  if (source.bytes) (void)zr::avatarPixmap(*source.bytes, 32);
  if (source.url && !source.url->startsWith("http")) std::abort();
  return 0;
}
