#include "common/widgets/custom_password.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <zxcvbn.h>

namespace ui::common {

double passwordStrength(const QString& password) {
  if (password.isEmpty()) return 0.0;
  const QByteArray utf8 = password.toUtf8();
  const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
  const double log10Guesses = bits * std::log10(2.0);
  int score = log10Guesses < 3 ? 0 : log10Guesses < 6 ? 1 : log10Guesses < 8 ? 2 : log10Guesses < 10 ? 3 : 4;
  return score / 4.0;
}

StrengthLevel strengthLevel(double s) {
  return s < 0.33 ? StrengthLevel::weak : s < 0.67 ? StrengthLevel::medium : StrengthLevel::strong;
}

namespace {
QColor levelColor(StrengthLevel l) {
  switch (l) {
    case StrengthLevel::weak: return QColor(0xFFFFEB3B);
    case StrengthLevel::medium: return QColor(0xFF2196F3);
    case StrengthLevel::strong: return QColor(0xFF4CAF50);
  }
  return {};
}
const char* levelKey(StrengthLevel l) {
  return l == StrengthLevel::weak ? "Weak" : l == StrengthLevel::medium ? "Medium" : "Strong";
}
}  // namespace

PasswordStrengthIndicator::PasswordStrengthIndicator(QLineEdit* password, CoreTranslate tr, QWidget* parent)
    : QWidget(parent), _tr(std::move(tr)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(8);
    bar->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(bar, 1);
    _bars.push_back(bar);
  }
  _label = new QLabel(this);
  _label->setTextFormat(Qt::PlainText);
  row->addWidget(_label);
  QObject::connect(password, &QLineEdit::textChanged, this, [this](const QString& t) { refresh(t); });
  refresh(password->text());
}

void PasswordStrengthIndicator::refresh(const QString& text) {
  const double s = passwordStrength(text);
  const auto level = strengthLevel(s);
  const double thresholds[] = {0.0, 0.33, 0.67};
  for (int i = 0; i < 3; ++i) {
    const bool lit = !text.isEmpty() && s >= thresholds[i];
    const QColor c = lit ? levelColor(level) : QColor(0xFF9E9E9E);
    _colors[i] = c;
    _bars[i]->setStyleSheet(QString("background: %1;").arg(c.name(QColor::HexArgb)));
  }
  _label->setText(text.isEmpty() ? QString() : translate(_tr, levelKey(level)));
  _label->setContentsMargins(text.isEmpty() ? 0 : 8, 0, 0, 0);
}

std::vector<QColor> PasswordStrengthIndicator::barColors() const { return _colors; }

QString PasswordStrengthIndicator::labelText() const { return _label->text(); }

bool isAllDigits(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
}

CodeFieldStep twoFaFieldStep(const QString& text, const QString& msg) {
  if (text.size() >= 7) return {msg, false};
  if (isAllDigits(text)) return {std::nullopt, text.size() == 6};
  return {msg, false};
}

CodeFieldStep emailCodeFieldStep(const QString& text, const QString& msg) {
  if (text.size() >= 7) return {msg, false};
  return {std::nullopt, text.size() == 6};
}

QString comboShownValue(const QStringList& keys, const QStringList& values, const QString& initialKey) {
  const auto i = keys.indexOf(initialKey);
  if (values.isEmpty()) return {};
  return values.value(i < 0 ? 0 : i, values.front());
}

std::optional<QString> comboKeyOfValue(const QStringList& keys, const QStringList& values, const QString& value) {
  const auto j = values.indexOf(value);
  if (j < 0 || j >= keys.size()) return std::nullopt;
  return keys[j];
}

bool shouldWarnApiServer(const QString& url) {
  const QUrl u(url.trimmed(), QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty()) return false;
  if (u.scheme() != "http") return false;
  const QString host = u.host();
  return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

}  // namespace ui::common
