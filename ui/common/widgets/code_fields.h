// The verification-code fields of the login dialogs: a code field that
// reports each change of its trimmed text with its own error holder, and
// the two kinds built on it - the 6-digit two-factor code and the
// 6-character e-mail code - that submit by themselves once the code is
// complete. The login dialog reads the code with code().
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QValidator>
#include <QWidget>

#include "base/scheduler.h"
#include "common/common.h"
#include "common/widgets/dialog_fields.h"

class QLineEdit;

namespace ui::common {

// Keeps only the characters 0 to 9: a pasted "123 456" becomes "123456",
// with the caret moved left by the characters dropped before it.
class DigitsOnlyFilter : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

// Field kinds as the platform's input method should see them.
enum class CodeKeyboard { text, number, visiblePassword };

// A DialogTextField that takes focus 50 ms after it is first shown and calls
// onChanged whenever its trimmed text differs from the last one seen. The
// error shown is the dialog's errorText when set, else the field's own.
class DialogVerificationCodeField : public QWidget {
 public:
  // redraw shows the error holder's current value at once.
  using OnChanged = std::function<void(const std::function<void()>& redraw, std::optional<QString>& error)>;

  DialogVerificationCodeField(Scheduler& scheduler, const QString& label, OnChanged onChanged,
                              const std::optional<QString>& helperText = std::nullopt,
                              CodeKeyboard keyboard = CodeKeyboard::text, QValidator* inputFilter = nullptr,
                              QWidget* parent = nullptr);

  QLineEdit* controller() const { return _field->edit(); }
  DialogTextField* field() const { return _field; }
  // The trimmed text: what the dialog submits.
  QString code() const;
  // The dialog's own error; it wins over the field's.
  void setErrorText(const std::optional<QString>& text);
  const std::optional<QString>& ownError() const { return _error; }
  std::optional<QString> shownError() const;

  static constexpr int kFocusDelayMs = 50;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void textChanged();
  void redraw();
  DialogTextField* _field;
  OnChanged _onChanged;
  ScopedTimer _focusTimer;
  std::optional<QString> _dialogError;
  std::optional<QString> _error;
  QString _lastTrimmed;
  bool _shownOnce = false;
};

// The base of the two code fields: both keep the login dialog's onChanged
// and readyCallback and decide on each change with their own rule.
class ValidationField : public QWidget {
 public:
  DialogVerificationCodeField* codeField() const { return _code; }
  QLineEdit* controller() const { return _code->controller(); }
  QString code() const { return _code->code(); }
  void setErrorText(const std::optional<QString>& text) { _code->setErrorText(text); }
  const QString& errorMessage() const { return _message; }

 protected:
  ValidationField(QString message, std::function<void()> readyCallback, std::function<void()> onChanged,
                  QWidget* parent);
  // Builds the inner field; called once by each kind's constructor.
  void build(Scheduler& scheduler, const QString& label, const std::optional<QString>& helper, CodeKeyboard keyboard,
             QValidator* filter);
  virtual void rule(const QString& code, const std::function<void()>& redraw, std::optional<QString>& error) = 0;
  void ready() const;

  QString _message;
  std::function<void()> _readyCallback;
  std::function<void()> _onChanged;

 private:
  DialogVerificationCodeField* _code = nullptr;
};

// The 6-digit two-factor code: digits only, "2FA code must be 6 digits."
// from the seventh character on, readyCallback whenever it holds 6 digits.
class Dialog2FaField : public ValidationField {
 public:
  Dialog2FaField(Scheduler& scheduler, const CoreTranslate& tr, std::function<void()> onChanged,
                 std::function<void()> readyCallback = {}, const std::optional<QString>& title = std::nullopt,
                 QWidget* parent = nullptr);
  bool isAllDigits() const;
  bool isReady() const;

 protected:
  void rule(const QString& code, const std::function<void()>& redraw, std::optional<QString>& error) override;
};

// The e-mail code: any 6 characters run readyCallback; 7 or more show
// "Email verification code must be 6 characters.".
class DialogEmailCodeField : public ValidationField {
 public:
  DialogEmailCodeField(Scheduler& scheduler, const CoreTranslate& tr, std::function<void()> onChanged,
                       std::function<void()> readyCallback = {}, QWidget* parent = nullptr);

 protected:
  void rule(const QString& code, const std::function<void()>& redraw, std::optional<QString>& error) override;
};

}  // namespace ui::common
