#include "common/widgets/small_dialogs.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "base/http_service.h"
#include "base/option_helpers.h"
#include "common/theme.h"

namespace ui::common {

QString renameDialog(OverlayDialogManager& dm, const CoreTranslate& tr, const QString& oldName,
                     std::function<void(const QString&)> submit, std::function<void()> onCancel,
                     std::function<std::optional<QString>(const QString&)> validator) {
  QString tag;
  auto r = dm.show([&](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    auto* label = new QLabel(translate(tr, "Name"), content);
    label->setTextFormat(Qt::PlainText);
    auto* field = new QLineEdit(content);
    field->setObjectName("renameField");
    field->setText(oldName);
    auto* error = new QLabel(content);
    error->setObjectName("renameError");
    error->setTextFormat(Qt::PlainText);
    keepErrorColour(error, error, "font-size: 12px;");
    error->hide();
    col->addWidget(label);
    col->addWidget(field);
    col->addWidget(error);
    auto ok = [field, error, close, submit, validator] {
      const QString name = field->text().trimmed();
      if (validator) {
        if (auto msg = validator(name)) {
          error->setText(*msg);
          error->show();
          return;
        }
      }
      if (submit) submit(name);
      close(QVariant(name));
    };
    auto cancel = [close, onCancel] {
      if (onCancel) onCancel();
      close(std::nullopt);
    };
    auto* title = new QLabel(translate(tr, "Rename"));
    title->setTextFormat(Qt::PlainText);
    auto* dialog = new CustomAlertDialog(title, content, {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)},
                                         ok, cancel);
    field->setFocus();
    return dialog;
  });
  return r.value_or(QString());
}

NoteTextField::NoteTextField(std::function<void()> onEscape, QWidget* parent)
    : QPlainTextEdit(parent), _onEscape(std::move(onEscape)) {
  setObjectName("noteField");
  setProperty(kOwnsEnterEscape, true);
  setPlaceholderText("input note here");
  setMinimumHeight(5 * fontMetrics().lineSpacing());
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = toPlainText();
    if (t.size() > kMaxLength) {
      QTextCursor c = textCursor();
      setPlainText(t.left(kMaxLength));
      c.setPosition(kMaxLength);
      setTextCursor(c);
    }
  });
}

void NoteTextField::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (toPlainText().size() < kMaxLength) textCursor().insertText("\n");
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    if (_onEscape) _onEscape();
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

NoteFieldParts buildNoteTextField(const CoreTranslate& tr, std::function<void()> onEscape) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* field = new NoteTextField(std::move(onEscape), box);
  field->setPlaceholderText(translate(tr, "input note here"));
  field->setStyleSheet("QPlainTextEdit#noteField { border: 1px solid palette(mid); border-radius: 8px; padding: 12px; }");
  auto* counter = new QLabel(box);
  counter->setObjectName("noteCounter");
  counter->setAlignment(Qt::AlignRight);
  counter->setStyleSheet("font-size: 12px;");
  auto count = [field, counter] {
    counter->setText(QString("%1/%2").arg(field->toPlainText().size()).arg(NoteTextField::kMaxLength));
  };
  QObject::connect(field, &QPlainTextEdit::textChanged, counter, count);
  count();
  col->addWidget(field);
  col->addWidget(counter);
  field->setFocus();
  return {box, field};
}

std::optional<int> parseTrackpadSpeed(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok || v < 10 || v > 1000) return std::nullopt;
  return v;
}

ImageQualityStart customImageQualityStart(const std::vector<int>& q, const std::optional<QString>& customFps,
                                          bool hideExtendedRange) {
  int quality = q.empty() ? 50 : q.front();
  if (quality < 10 || quality > (hideExtendedRange ? 100 : 2000)) quality = 50;
  bool ok = false;
  int fps = customFps ? customFps->trimmed().toInt(&ok) : 0;
  if (!ok) fps = 30;
  if (fps < 5 || fps > 120) fps = 30;
  return {quality, fps};
}

QCoro::Task<> updateAuditNoteByGuid(http::HttpService& service, QString apiServer, QString guid, QString note,
                                    std::function<void(const QString&)> log) {
  // Named, not a temporary inside the co_await: GCC 12 destroys such
  // temporaries twice.
  std::function<QCoro::Task<QString>()> api = [apiServer]() -> QCoro::Task<QString> { co_return apiServer; };
  co_await updateAuditNoteByGuid(service, api, guid, note, log);
}

QCoro::Task<> updateAuditNoteByGuid(http::HttpService& service, std::function<QCoro::Task<QString>()> apiServer,
                                    QString guid, QString note, std::function<void(const QString&)> log) {
  auto say = [&](const QString& line) {
    if (log) log(line);
  };
  say("Updating audit note for GUID: " + guid + ", note: " + note);
  try {
    const QString api = co_await apiServer();
    if (api.isEmpty()) {
      say("API server is empty, cannot update audit note");
      co_return;
    }
    auto headers = service.getHttpHeaders();
    headers["Content-Type"] = "application/json";
    const nlohmann::ordered_json body{{"guid", guid.toStdString()}, {"note", note.toStdString()}};
    auto r = co_await service.put(QUrl(api + "/api/audit"), headers, QString::fromStdString(body.dump()));
    if (r.statusCode == 200)
      say("Successfully updated audit note for GUID: " + guid);
    else
      say(QString("Failed to update audit note. Status: %1, Body: %2").arg(r.statusCode).arg(http::decodeHttpResponse(r)));
  } catch (const std::exception& e) {
    say(QString("Error updating audit note: ") + e.what());
  }
}

}  // namespace ui::common
