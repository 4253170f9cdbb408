// Dialog fields: the password-strength meter (three bars and a level
// label, from the zxcvbn estimate), the 2FA and e-mail code rules, the
// parallel-list combo choice and the plain-HTTP API server warning.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "common/common.h"

class QLineEdit;
class QLabel;

namespace ui::common {

// 0 to 1: the estimated guesses as a score of 0..4, divided by 4.
double passwordStrength(const QString& password);
enum class StrengthLevel { weak, medium, strong };
StrengthLevel strengthLevel(double s);  // below 0.33 weak, below 0.67 medium

class PasswordStrengthIndicator : public QWidget {
 public:
  PasswordStrengthIndicator(QLineEdit* password, CoreTranslate tr, QWidget* parent = nullptr);
  // The bar colours left to right and the label (empty without a password).
  std::vector<QColor> barColors() const;
  QString labelText() const;

 private:
  void refresh(const QString& text);
  CoreTranslate _tr;
  std::vector<QWidget*> _bars;
  std::vector<QColor> _colors = std::vector<QColor>(3);
  QLabel* _label;
};

// The code fields' change rules: what to do after the text changed.
struct CodeFieldStep {
  std::optional<QString> error;  // set this error (else clear a shown one)
  bool ready = false;            // run the ready callback
};
bool isAllDigits(const QString& text);
CodeFieldStep twoFaFieldStep(const QString& text, const QString& sixDigitsMessage);
CodeFieldStep emailCodeFieldStep(const QString& text, const QString& sixCharsMessage);

// The value shown for initialKey (the first when it is absent) and the key
// of a chosen value (its first position in values).
QString comboShownValue(const QStringList& keys, const QStringList& values, const QString& initialKey);
std::optional<QString> comboKeyOfValue(const QStringList& keys, const QStringList& values, const QString& value);

// True exactly for an "http" URL whose host is not the local machine.
bool shouldWarnApiServer(const QString& url);

}  // namespace ui::common
