#pragma once
// The application icon, platform logos and the drive picture.

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace zr {

// The application icon, size by size.
QWidget* loadIcon(int size);
// The platform's logo, size by size; an empty platform gives an empty box of that size.
QWidget* getPlatformImage(const QString& platform, int size = 50);
// The 200 by 200 drive picture of the file manager.
QPixmap iconHardDrive();

namespace detail {
// The raster picture at `png`, else the vector one at `svg`.
QWidget* rasterOrVector(const QString& png, const QString& svg, int size);
}  // namespace detail

}  // namespace zr
