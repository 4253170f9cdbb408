#include "common/widgets/dialog_fields.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/theme.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/eye_button.h"
#include "common/widgets/glyphs.h"

namespace ui::common {

DialogTextField::DialogTextField(const QString& title, const QString& hintText, bool obscureText, QWidget* parent)
    : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 4, 0, 4);
  col->setSpacing(0);
  _title = new QLabel(this);
  _title->setTextFormat(Qt::PlainText);
  _title->setText(title);
  col->addWidget(_title);
  _edit = new QLineEdit(this);
  _edit->setPlaceholderText(hintText);
  // The field's row: the field, and buttons beside it (a password's eye).
  _fieldRow = new QHBoxLayout;
  _fieldRow->setContentsMargins(0, 0, 0, 0);
  _fieldRow->setSpacing(4);
  _fieldRow->addWidget(_edit, 1);
  col->addLayout(_fieldRow);
  _error = new QLabel(this);
  _error->setWordWrap(true);
  _error->setObjectName("fieldError");
  _error->setTextFormat(Qt::PlainText);
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _error->setContentsMargins(12, 8, 0, 0);
  keepErrorColour(this, _error, "font-size: 12px;");
  _error->hide();
  col->addWidget(_error);
  setObscured(obscureText);
}

void DialogTextField::setErrorText(const std::optional<QString>& text) {
  _error->setText(text.value_or(QString()));
  _error->setVisible(text.has_value());
}

void DialogTextField::setHelperText(const std::optional<QString>& text) {
  if (!_helper) {
    _helper = new QLabel(this);
    _helper->setObjectName("fieldHelper");
    _helper->setTextFormat(Qt::PlainText);
    _helper->setWordWrap(true);
    _helper->setContentsMargins(12, 4, 0, 0);
    _helper->setStyleSheet("font-size: 12px; color: palette(placeholder-text);");
    static_cast<QVBoxLayout*>(layout())->insertWidget(2, _helper);
  }
  _helper->setText(text.value_or(QString()));
  _helper->setMaximumHeight(_helper->fontMetrics().lineSpacing() * 8 + 4);
  _helper->setVisible(text.has_value());
}

void DialogTextField::setObscured(bool obscured) {
  _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

PasswordWidget::PasswordWidget(Scheduler& scheduler, const CoreTranslate& tr, bool autoFocus, const QString& titleKey,
                               const QString& hintKey, QWidget* parent)
    : DialogTextField(translate(tr, titleKey), translate(tr, hintKey), true, parent),
      _focusTimer(scheduler),
      _autoFocus(autoFocus) {
  _eye = new EyeButton(this);
  _toggle = _eye;
  _toggle->setObjectName("passwordVisibility");
  // The eye sits beside the field; it flips what the field shows.
  _fieldRow->addWidget(_toggle);
  QObject::connect(_toggle, &QToolButton::clicked, this, [this] { setVisiblePassword(!_visible); });
  setVisiblePassword(false);
}

void PasswordWidget::setVisiblePassword(bool visible) {
  _visible = visible;
  setObscured(!visible);
  _eye->showOpen(visible);
  _toggle->setToolTip(visible ? "visible" : "hidden");
}

void PasswordWidget::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (_shownOnce) return;
  _shownOnce = true;
  if (!_autoFocus) return;
  QPointer<QLineEdit> field = edit();
  _focusTimer.start(50, [field] {
    if (field) field->setFocus(Qt::OtherFocusReason);
  });
}

std::expected<QString, QString> resolveApiServer(const CommonGetter& getCommonSync, const QString& api,
                                                 const QString& custom) {
  const QString args = QString::fromUtf8(QJsonDocument(QJsonArray{api, custom}).toJson(QJsonDocument::Compact));
  const QString reply = getCommonSync ? getCommonSync("resolve-api-server:" + args) : QString();
  const auto doc = QJsonDocument::fromJson(reply.toUtf8());
  if (!doc.isObject()) return std::unexpected("Failed to resolve API server: unreadable reply");
  const auto obj = doc.object();
  if (obj.contains("error")) {
    const auto err = obj.value("error");
    // A non-text error is shown as its JSON form.
    QString text = err.toString();
    if (!err.isString()) text = QString::fromUtf8(QJsonDocument(QJsonArray{err}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    return std::unexpected("Failed to resolve API server: " + text);
  }
  return obj.value("url").toString();
}

ApiServerWarning::ApiServerWarning(QLineEdit* apiField, QLineEdit* idField, const CoreTranslate& tr,
                                   CommonGetter getCommonSync,
                                   std::function<void(const QString&, const QString&)> onError, QWidget* parent)
    : QLabel(parent),
      _api(apiField),
      _id(idField),
      _setTip(translate(tr, "api_server_connection_tip")),
      _emptyTip(translate(tr, "api_server_empty_tip")),
      _get(std::move(getCommonSync)),
      _onError(std::move(onError)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setStyleSheet("color: #F57C00;");
  for (auto* f : {apiField, idField})
    if (f) QObject::connect(f, &QLineEdit::textChanged, this, [this] { refresh(); });
  refresh();
}

void ApiServerWarning::refresh() {
  const QString api = _api ? _api->text().trimmed() : QString();
  const QString custom = _id ? _id->text().trimmed() : QString();
  auto url = resolveApiServer(_get, api, custom);
  if (!url) {
    if (_onError) _onError(url.error(), "while resolving the API server warning");
    clear();
    hide();
    return;
  }
  if (!shouldWarnApiServer(*url)) {
    clear();
    hide();
    return;
  }
  setText(api.isEmpty() ? _emptyTip : _setTip);
  show();
}

ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), _keys(std::move(keys)), _values(std::move(values)), _onChanged(std::move(onChanged)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 5);
  _box = new QComboBox(this);
  _box->setFixedHeight(42);
  // Focused, its border is the accent ring the text fields show.
  _box->setStyleSheet(QString("QComboBox { border: 1px solid %1; border-radius: 8px; padding-left: 15px; font-size: 15px; }"
                              " QComboBox:focus { border: 2px solid #0071FF; }")
                          .arg(enabled ? "palette(mid)" : "#CCCCCC"));
  // Entries are shown as they are: no markup, "&" stays a character.
  _box->addItems(_values);
  _box->setEnabled(enabled);
  col->addWidget(_box);
  _shown = comboShownValue(_keys, _values, initialKey);
  const int at = _values.indexOf(_shown);
  if (at >= 0) _box->setCurrentIndex(at);
  QObject::connect(_box, &QComboBox::activated, this, [this](int index) {
    const QString value = _values.value(index);
    if (value == _shown) return;
    _shown = value;
    if (auto key = comboKeyOfValue(_keys, _values, value); key && _onChanged) _onChanged(*key);
  });
}

QString ComboBox::shownValue() const { return _shown; }

InfoTooltipIcon::InfoTooltipIcon(Scheduler& scheduler, const CoreTranslate& tr, const QString& messageKey,
                                 QWidget* parent)
    : QLabel(parent), _message(translate(tr, messageKey)), _hover(scheduler), _stay(scheduler) {
  setObjectName("infoTooltipIcon");
  setTextFormat(Qt::PlainText);
  setText(QString::fromUtf8("?"));
  setAlignment(Qt::AlignCenter);
  setFixedSize(16 + 12, 16);
  setContentsMargins(6, 0, 6, 0);
  setStyleSheet("QLabel#infoTooltipIcon { color: palette(placeholder-text); font-size: 11px; }");
  setAttribute(Qt::WA_Hover);
}

InfoTooltipIcon::~InfoTooltipIcon() { close(); }

bool InfoTooltipIcon::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::HoverEnter:
    case QEvent::Enter: _hover.start(kHoverDelayMs, [this] { open(); }); break;
    case QEvent::HoverLeave:
    case QEvent::Leave: _hover.cancel(); break;
    case QEvent::MouseButtonRelease:
      _hover.cancel();
      open();
      return true;
    case QEvent::ToolTip: return true;  // Qt's own tooltip never shows
    case QEvent::Hide: close(); break;
    default: break;
  }
  return QLabel::event(e);
}

void InfoTooltipIcon::open() {
  if (_message.isEmpty()) return;
  QWidget* top = window();
  if (!_tip) {
    _tip = new QLabel(top);
    _tip->setObjectName("infoToolTip");
    _tip->setTextFormat(Qt::PlainText);
    _tip->setText(_message);
    _tip->setWordWrap(true);
    _tip->setMaximumWidth(320);
    _tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    _tip->setStyleSheet("QLabel#infoToolTip { background: #616161; color: white; padding: 4px 8px; border-radius: 4px; }");
    _tip->adjustSize();
  }
  // Above the icon, kept inside the window.
  QPoint at = mapTo(top, QPoint(width() / 2 - _tip->width() / 2, -_tip->height() - 4));
  at.setX(std::clamp(at.x(), 0, std::max(0, top->width() - _tip->width())));
  at.setY(std::max(0, at.y()));
  _tip->move(at);
  _tip->show();
  _tip->raise();
  _stay.start(kShowMs, [this] { close(); });
}

void InfoTooltipIcon::close() {
  _stay.cancel();
  if (_tip) _tip->deleteLater();
  _tip = nullptr;
}

}  // namespace ui::common
