// The soft keyboard of a touch layout types on the peer through a hidden
// text field pre-filled with 1024 "1"s: each new field text is compared
// with the previous one, and the difference becomes one backspace, one key
// or a typed string. A bracket pair that the keyboard closes by itself
// ("()" for "(") is sent as typed and the field is armed again, so the
// caret is not left between the two. Runs on the window's UI thread.
#pragma once

#include <functional>
#include <string>

#include <QString>

namespace ui {

class SoftKeyboardInput {
 public:
  struct Calls {
    // InputModel.inputKey: a key tap ("VK_BACK", "VK_RETURN", a character).
    std::function<void(const std::string& name)> inputKey;
    // KelvoranImpl.sessionInputString: the peer types the text.
    std::function<void(const QString& text)> inputString;
    // The input model's keyboard-input flag: while false, nothing is sent.
    std::function<bool()> keyboardInputEnabled;
    // Re-arms the field (flag on, field refilled, shown again and focused).
    std::function<void()> openKeyboardUnlocked;
  };
  explicit SoftKeyboardInput(Calls calls) : _calls(std::move(calls)) {}

  static QString initText();
  // The field's change handler.
  void handleSoftKeyboardInput(const QString& text);
  void inputChar(const QString& c);
  // The field was armed: its text is the pre-filled one again.
  void armed() { _lastText = initText(); }
  const QString& lastText() const { return _lastText; }

 private:
  void handleNonIOSSoftKeyboardInput(const QString& text);
  Calls _calls;
  QString _lastText = initText();
};

// Is this two-character addition a pair that the keyboard closed by itself?
bool isAutoClosedPair(const QString& added);

}  // namespace ui
