#include "common/widgets/long_words.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>

namespace ui::common {

QString breakLongWords(const QString& text, const QFontMetrics& fm, int width) {
  QString out;
  out.reserve(text.size());
  qsizetype start = 0;
  auto word = [&](qsizetype end) {
    const QString w = text.mid(start, end - start);
    if (fm.horizontalAdvance(w) <= width) {
      out += w;
      return;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, w);
    qsizetype from = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
      if (from > 0) out += kBreakAnywhere;
      out += w.mid(from, at - from);
      from = at;
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!text[i].isSpace()) continue;
    word(i);
    out += text[i];
    start = i + 1;
  }
  word(text.size());
  return out;
}

bool hasLongWord(const QString& text, const QFontMetrics& fm, int width) {
  for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
    if (fm.horizontalAdvance(word) > width) return true;
  return false;
}

QString wrappedLines(const QString& text, const QFont& font, int width) {
  QStringList out;
  for (const QString& paragraph : text.split('\n')) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool any = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      QString part = paragraph.mid(line.textStart(), line.textLength());
      while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
      out << part;
      any = true;
    }
    layout.endLayout();
    if (!any) out << QString();
  }
  return out.join('\n');
}

}  // namespace ui::common
