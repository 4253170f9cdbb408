// Symbol glyphs shown as text: a symbol the fonts on the machine cannot
// draw would show as a missing-glyph box, so it gives way to a fallback.
#pragma once

#include <QFont>
#include <QString>

namespace ui::common {

// Whether every character of text is drawn by a real glyph of the fonts
// that draw it with font (the font itself or the system's fallbacks).
bool fontDraws(const QFont& font, const QString& text);
// The wanted glyph when it can be drawn with font, else the fallback.
QString glyphOr(const QFont& font, const QString& wanted, const QString& fallback);

}  // namespace ui::common
