#pragma once
// The few small glyphs of the dialogs, drawn so that no asset is needed.

#include <QColor>
#include <QIcon>

namespace zr {

enum class Glyph { lock, account, eye, eyeOff, tick, close, key, warning };

QIcon glyphIcon(Glyph glyph, QColor color = QColor(0x80, 0x80, 0x80));

}  // namespace zr
