#include "common/widgets/code_fields.h"

#include <algorithm>

#include <QLineEdit>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "common/widgets/custom_password.h"

namespace ui::common {

QValidator::State DigitsOnlyFilter::validate(QString& input, int& pos) const {
  QString kept;
  kept.reserve(input.size());
  int caret = pos;
  for (int i = 0; i < input.size(); ++i) {
    const QChar c = input.at(i);
    if (c.unicode() >= '0' && c.unicode() <= '9') {
      kept.append(c);
    } else if (i < pos) {
      --caret;
    }
  }
  input = kept;
  pos = std::clamp(caret, 0, static_cast<int>(input.size()));
  return Acceptable;
}

DialogVerificationCodeField::DialogVerificationCodeField(Scheduler& scheduler, const QString& label,
                                                         OnChanged onChanged, const std::optional<QString>& helperText,
                                                         CodeKeyboard keyboard, QValidator* inputFilter,
                                                         QWidget* parent)
    : QWidget(parent), _onChanged(std::move(onChanged)), _focusTimer(scheduler) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  _field = new DialogTextField(label, {}, false, this);
  if (helperText) _field->setHelperText(helperText);
  col->addWidget(_field);
  QLineEdit* edit = _field->edit();
  switch (keyboard) {
    case CodeKeyboard::number: edit->setInputMethodHints(Qt::ImhDigitsOnly); break;
    case CodeKeyboard::visiblePassword:
      edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
      break;
    case CodeKeyboard::text: break;
  }
  if (inputFilter) {
    inputFilter->setParent(edit);
    edit->setValidator(inputFilter);
  }
  QObject::connect(edit, &QLineEdit::textChanged, this, [this] { textChanged(); });
}

QString DialogVerificationCodeField::code() const { return controller()->text().trimmed(); }

void DialogVerificationCodeField::setErrorText(const std::optional<QString>& text) {
  _dialogError = text;
  redraw();
}

std::optional<QString> DialogVerificationCodeField::shownError() const { return _dialogError ? _dialogError : _error; }

void DialogVerificationCodeField::redraw() { _field->setErrorText(shownError()); }

void DialogVerificationCodeField::textChanged() {
  const QString trimmed = code();
  if (trimmed == _lastTrimmed) return;
  // Remembered first: a callback that edits the text sees its own change.
  _lastTrimmed = trimmed;
  if (_onChanged) _onChanged([this] { redraw(); }, _error);
}

void DialogVerificationCodeField::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (_shownOnce) return;
  _shownOnce = true;
  QPointer<QLineEdit> edit = controller();
  _focusTimer.start(kFocusDelayMs, [edit] {
    if (edit) edit->setFocus(Qt::OtherFocusReason);
  });
}

ValidationField::ValidationField(QString message, std::function<void()> readyCallback,
                                 std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      _message(std::move(message)),
      _readyCallback(std::move(readyCallback)),
      _onChanged(std::move(onChanged)) {}

void ValidationField::build(Scheduler& scheduler, const QString& label, const std::optional<QString>& helper,
                            CodeKeyboard keyboard, QValidator* filter) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  _code = new DialogVerificationCodeField(
      scheduler, label,
      [this](const std::function<void()>& redraw, std::optional<QString>& error) {
        if (_onChanged) _onChanged();
        rule(code(), redraw, error);
      },
      helper, keyboard, filter, this);
  col->addWidget(_code);
}

void ValidationField::ready() const {
  if (_readyCallback) _readyCallback();
}

namespace {

// Applies one step of a code rule: the error it names (redrawn only when it
// changes), then the ready callback.
void apply(const CodeFieldStep& step, std::optional<QString>& error, const std::function<void()>& redraw,
           const std::function<void()>& ready) {
  if (error != step.error) {
    error = step.error;
    redraw();
  }
  if (step.ready) ready();
}

}  // namespace

Dialog2FaField::Dialog2FaField(Scheduler& scheduler, const CoreTranslate& tr, std::function<void()> onChanged,
                               std::function<void()> readyCallback, const std::optional<QString>& title,
                               QWidget* parent)
    : ValidationField(translate(tr, "2FA code must be 6 digits."), std::move(readyCallback), std::move(onChanged),
                      parent) {
  build(scheduler, title.value_or(translate(tr, "2FA code")), std::nullopt, CodeKeyboard::number,
        new DigitsOnlyFilter);
}

bool Dialog2FaField::isAllDigits() const { return common::isAllDigits(code()); }

bool Dialog2FaField::isReady() const { return code().size() == 6 && isAllDigits(); }

void Dialog2FaField::rule(const QString& text, const std::function<void()>& redraw, std::optional<QString>& error) {
  // A complete code also clears a stale error before the dialog submits it.
  apply(twoFaFieldStep(text, _message), error, redraw, [this] { ready(); });
}

DialogEmailCodeField::DialogEmailCodeField(Scheduler& scheduler, const CoreTranslate& tr,
                                           std::function<void()> onChanged, std::function<void()> readyCallback,
                                           QWidget* parent)
    : ValidationField(translate(tr, "Email verification code must be 6 characters."), std::move(readyCallback),
                      std::move(onChanged), parent) {
  build(scheduler, translate(tr, "Verification code"), translate(tr, "verification_tip"),
        CodeKeyboard::visiblePassword, nullptr);
}

void DialogEmailCodeField::rule(const QString& text, const std::function<void()>& redraw,
                                std::optional<QString>& error) {
  apply(emailCodeFieldStep(text, _message), error, redraw, [this] { ready(); });
}

}  // namespace ui::common
