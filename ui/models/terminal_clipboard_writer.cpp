#include "models/terminal_clipboard_writer.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ui {

bool writeTerminalClipboardPlatform(const QString& text, const std::function<void(const QString&)>& log) {
  QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
  if (clipboard == nullptr) {
    if (log) log("[Terminal] Failed to write clipboard: no clipboard");
    return false;
  }
  clipboard->setText(text, QClipboard::Clipboard);
  if (clipboard->text(QClipboard::Clipboard) != text) {
    if (log) log("[Terminal] Failed to write clipboard: the clipboard did not take the text");
    return false;
  }
  return true;
}

}  // namespace ui
