// KelvoranTerminal: the emulator object of one terminal tab. Until the
// painted emulator lands it keeps the text written into it and forwards the
// data and size changes its view reports.
#pragma once

#include <QString>

#include <functional>

namespace ui {

class KelvoranTerminal {
 public:
  // The data the emulator produces (typed keys, pastes, replies).
  std::function<void(const QString&)> onOutput;
  // Columns, rows, cell width and cell height in whole pixels.
  std::function<void(int, int, int, int)> onResize;

  void write(const QString& text) { _written += text; }
  const QString& written() const { return _written; }
  int viewWidth() const { return _columns; }
  int viewHeight() const { return _rows; }

  // What the view does: a typed key or a pasted text, a new size.
  void emitOutput(const QString& data) {
    if (onOutput) onOutput(data);
  }
  void resize(int columns, int rows, int cellWidth, int cellHeight) {
    if (columns >= 1 && rows >= 1) {
      _columns = columns;
      _rows = rows;
    }
    if (onResize) onResize(columns, rows, cellWidth, cellHeight);
  }

 private:
  QString _written;
  int _columns = 80;
  int _rows = 24;
};

}  // namespace ui
