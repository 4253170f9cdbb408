// Dialog fields as widgets: the labelled text field with its error line,
// the password field with its visibility toggle and the plain-HTTP warning
// under the API-server field.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "base/scheduler.h"
#include "common/common.h"

class QComboBox;
class QLineEdit;
class QToolButton;

namespace ui::common {

// A single-line field under its title; the error line below shows plain,
// selectable text and is hidden without an error.
class EyeButton;

class DialogTextField : public QWidget {
 public:
  DialogTextField(const QString& title, const QString& hintText = {}, bool obscureText = false,
                  QWidget* parent = nullptr);
  QLineEdit* edit() const { return _edit; }
  QLabel* titleLabel() const { return _title; }
  QLabel* errorLabel() const { return _error; }
  void setErrorText(const std::optional<QString>& text);
  void setObscured(bool obscured);
  // The helper line under the field (plain text, up to 8 lines); hidden without one.
  void setHelperText(const std::optional<QString>& text);
  QLabel* helperLabel() const { return _helper; }

 private:
  QLabel* _title;
  QLineEdit* _edit;
  QLabel* _error;

 protected:
  QHBoxLayout* _fieldRow;  // the field and the buttons beside it
  QLabel* _helper = nullptr;
};

// "Password" / "Enter your password" unless given; the characters stay
// hidden until the eye button is pressed. With autoFocus the field takes
// focus 50 ms after it is first shown.
class PasswordWidget : public DialogTextField {
 public:
  PasswordWidget(Scheduler& scheduler, const CoreTranslate& tr, bool autoFocus = false,
                 const QString& titleKey = "Password", const QString& hintKey = "Enter your password",
                 QWidget* parent = nullptr);
  bool passwordVisible() const { return _visible; }
  QToolButton* toggle() const { return _toggle; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void setVisiblePassword(bool visible);
  QToolButton* _toggle;
  EyeButton* _eye;
  ScopedTimer _focusTimer;
  bool _autoFocus;
  bool _shownOnce = false;
  bool _visible = false;
};

// The core's resolution of the API server: "resolve-api-server:" and the
// JSON array [api, custom] through the common getter; a reply with "error"
// fails with "Failed to resolve API server: " and the error.
using CommonGetter = std::function<QString(const QString& key)>;
std::expected<QString, QString> resolveApiServer(const CommonGetter& getCommonSync, const QString& api,
                                                 const QString& custom);

// The orange warning under the API-server field, redrawn on every change of
// either field. A resolve failure goes to onError and shows nothing.
class ApiServerWarning : public QLabel {
 public:
  ApiServerWarning(QLineEdit* apiField, QLineEdit* idField, const CoreTranslate& tr, CommonGetter getCommonSync,
                   std::function<void(const QString& error, const QString& context)> onError = {},
                   QWidget* parent = nullptr);
  void refresh();

 private:
  QPointer<QLineEdit> _api;
  QPointer<QLineEdit> _id;
  QString _setTip;
  QString _emptyTip;
  CommonGetter _get;
  std::function<void(const QString&, const QString&)> _onError;
};

// A drop-down over parallel key and value lists: shows the value of
// initialKey (the first without it); picking another value reports the key
// at that value's first position. Disabled, it does not open.
class ComboBox : public QWidget {
 public:
  ComboBox(QStringList keys, QStringList values, const QString& initialKey,
           std::function<void(const QString& key)> onChanged, bool enabled = true, QWidget* parent = nullptr);
  QComboBox* box() const { return _box; }
  QString shownValue() const;

 private:
  QStringList _keys;
  QStringList _values;
  QComboBox* _box;
  QString _shown;
  std::function<void(const QString&)> _onChanged;
};

// A 16-pixel help icon; its tooltip (the translated message, plain text)
// opens above the icon on a tap or after 250 ms of hovering and stays 6 s.
class InfoTooltipIcon : public QLabel {
 public:
  InfoTooltipIcon(Scheduler& scheduler, const CoreTranslate& tr, const QString& messageKey, QWidget* parent = nullptr);
  ~InfoTooltipIcon() override;
  QLabel* shownTip() const { return _tip; }
  static constexpr int kHoverDelayMs = 250;
  static constexpr int kShowMs = 6000;

 protected:
  bool event(QEvent* e) override;

 private:
  void open();
  void close();
  QString _message;
  ScopedTimer _hover;
  ScopedTimer _stay;
  QPointer<QLabel> _tip;
};

}  // namespace ui::common
