#include "models/soft_keyboard_input.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ui {

QString SoftKeyboardInput::initText() { return QString(1024, QChar('1')); }

bool isAutoClosedPair(const QString& added) {
  // The right quotation mark comes first: the keyboard closes "\u201c" with it.
  static constexpr std::array<std::u16string_view, 9> pairs = {u"\"\"", u"()", u"[]", u"<>", u"{}",
                                                               u"\u201d\u201c", u"\u300a\u300b", u"\uff08\uff09",
                                                               u"\u3010\u3011"};
  const std::u16string_view a(reinterpret_cast<const char16_t*>(added.utf16()), static_cast<size_t>(added.size()));
  return added.size() == 2 && std::find(pairs.begin(), pairs.end(), a) != pairs.end();
}

void SoftKeyboardInput::handleSoftKeyboardInput(const QString& text) {
  if (_calls.keyboardInputEnabled && !_calls.keyboardInputEnabled()) return;
  handleNonIOSSoftKeyboardInput(text);
}

void SoftKeyboardInput::handleNonIOSSoftKeyboardInput(const QString& text) {
  QString old = _lastText;
  _lastText = text;
  // The pre-filled text was replaced as a whole (select all, then type).
  if (!old.isEmpty() && !text.isEmpty() && old.startsWith('1') && !text.startsWith('1')) old.clear();
  if (text.size() == old.size()) return;
  if (text.size() < old.size()) {
    _calls.inputKey("VK_BACK");  // one, however many characters went
    return;
  }
  const QString added = text.mid(old.size());
  if (added.size() == 1) {
    inputChar(added);
  } else if (old.isEmpty() || added.size() > 2) {
    _calls.inputString(added);
  } else {
    _calls.inputString(added);
    if (isAutoClosedPair(added) && _calls.openKeyboardUnlocked) _calls.openKeyboardUnlocked();
  }
}

void SoftKeyboardInput::inputChar(const QString& c) {
  if (_calls.keyboardInputEnabled && !_calls.keyboardInputEnabled()) return;
  if (c == "\n") {
    _calls.inputKey("VK_RETURN");
  } else if (c == " ") {
    _calls.inputKey("VK_SPACE");
  } else {
    _calls.inputKey(c.toStdString());
  }
}

}  // namespace ui
