// Puts a text on the system clipboard as plain text for the terminal.
#pragma once

#include <functional>

#include <QString>

namespace ui {

// True once the clipboard holds the text; a failure is logged.
bool writeTerminalClipboardPlatform(const QString& text, const std::function<void(const QString&)>& log = {});

}  // namespace ui
