// Texts with words too long for their line: a file name or a pasted
// address shown whole, wrapped between any two characters where no space
// gives a break, instead of cut at the edge of its box.
#pragma once

#include <QChar>
#include <QString>

class QFont;
class QFontMetrics;

namespace ui::common {

// A zero-width space: a place where a line may break, drawn as nothing.
inline constexpr QChar kBreakAnywhere(0x200B);

// The text with kBreakAnywhere between the characters (graphemes) of every
// word wider than width; other words are left whole.
QString breakLongWords(const QString& text, const QFontMetrics& fm, int width);
// Whether a word of the text is wider than width.
bool hasLongWord(const QString& text, const QFontMetrics& fm, int width);
// The text in lines of at most width, broken at spaces where it can and
// anywhere else where a word is longer than a line, joined with "\n"
// (for a box whose width is known before it is laid out).
QString wrappedLines(const QString& text, const QFont& font, int width);
// The text as written: without the breaks breakLongWords added.
inline QString withoutBreaks(QString text) { return text.remove(kBreakAnywhere); }

}  // namespace ui::common
