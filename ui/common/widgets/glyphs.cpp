/*
 * Lays text out without painting it and searches the resulting glyph runs for a missing glyph, so
 * that a caller can choose a fallback symbol beforehand.
 */
#include "common/widgets/glyphs.h"

#include <QGlyphRun>
#include <QTextLayout>

namespace ui::common {

bool fontDraws(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  // Creating the lines does the shaping; without them there would be no glyph runs to look at.
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns())
    for (quint32 glyph : run.glyphIndexes())
      if (glyph == 0) return false;
  return true;
}

QString glyphOr(const QFont& font, const QString& wanted, const QString& fallback) {
  return fontDraws(font, wanted) ? wanted : fallback;
}

}  // namespace ui::common
