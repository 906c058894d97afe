/*
 * Checks the helpers at the values where their result changes: unit limits, zero and long
 * durations, empty texts, and avatar texts with a missing or empty part. The avatar test ends with
 * a round trip, from a painted image through base64 and back to a pixmap.
 */
#include "foundation/util/helpers.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(Helpers, ReadableFileSize) {
  // 1023 and 1024 sit on either side of the first limit; the limit itself belongs to the larger
  // unit.
  EXPECT_EQ(readableFileSize(1023), "1023.00 B");
  EXPECT_EQ(readableFileSize(1024), "1.00 KB");
  EXPECT_EQ(readableFileSize(1048576), "1.00 MB");
  EXPECT_EQ(readableFileSize(1073741824.0 * 3), "3.00 GB");
}

TEST(Helpers, DurationAsHoursMinutesSeconds) {
  EXPECT_EQ(formatDurationToTime(std::chrono::milliseconds(3725'999)), "01:02:05");
  EXPECT_EQ(formatDurationToTime(std::chrono::hours(100)), "100:00:00");
  EXPECT_EQ(formatDurationToTime(std::chrono::milliseconds(0)), "00:00:00");
}

TEST(Helpers, TextColourIsStableAndClearsOneBit) {
  EXPECT_EQ(str2color(""), QColor(0, 0, 0, 255));
  EXPECT_EQ(str2color("", 10).alpha(), 10);
  // h = 'a' = 0x61
  EXPECT_EQ(str2color("a").rgb() & 0xFFFFFF, 0x61u);
  const QColor c = str2color("some longer peer name");
  EXPECT_EQ(c, str2color("some longer peer name"));
  // 0x008000 is bit 15, the one that the mask in str2color clears.
  EXPECT_EQ(c.rgb() & 0x008000, 0u);
}

TEST(Helpers, SmallTexts) {
  EXPECT_EQ(toCapitalized(""), "");
  EXPECT_EQ(toCapitalized("abc"), "Abc");
  EXPECT_EQ(nonBreaking("a b"), QString("a") + QChar(0xA0) + "b");
  EXPECT_TRUE(isPointInRect({0, 0}, QRectF(0, 0, 10, 10)));
  EXPECT_FALSE(isPointInRect({11, 0}, QRectF(0, 0, 10, 10)));
  EXPECT_EQ(platformImagePath("Linux"), "assets/linux.svg");
  // Windows has no case of its own: a platform that is not listed gets this picture, and only the
  // empty name gets none.
  EXPECT_EQ(platformImagePath("Windows"), "assets/win.svg");
  EXPECT_EQ(platformImagePath(""), "");
}

TEST(Helpers, AvatarSources) {
  EXPECT_FALSE(avatarSource("  ").bytes);
  EXPECT_FALSE(avatarSource("data:image/png;base64").bytes) << "no comma";
  EXPECT_EQ(avatarSource("https://x/a.png").url, QString("https://x/a.png"));
  EXPECT_FALSE(avatarSource("ftp://x").url);
  // The comma is there, so bytes are set though empty; the refusal comes one step later, in
  // avatarPixmap.
  auto nothing = avatarSource("data:image/png;base64,");
  ASSERT_TRUE(nothing.bytes);
  EXPECT_FALSE(avatarPixmap(*nothing.bytes, 32)) << "nothing after the comma cannot be decoded";

  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  img.save(&buffer, "PNG");
  auto src = avatarSource("data:image/png;base64," + QString::fromLatin1(png.toBase64()));
  ASSERT_TRUE(src.bytes);
  auto pixmap = avatarPixmap(*src.bytes, 32);
  ASSERT_TRUE(pixmap);
  EXPECT_EQ(pixmap->size(), QSize(32, 32));
}

}  // namespace
}  // namespace zr
