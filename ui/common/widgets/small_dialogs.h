// Ready-made dialogs shared by the pages: rename, the note field, the
// tab-close confirmation, and the rules of the trackpad-speed, image-quality
// and end-of-connection note dialogs (the note goes to the API server's
// "/api/audit" through the HTTP service).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPlainTextEdit>
#include <QString>
#include <qcoro/qcorotask.h>

#include "common/common.h"
#include "common/widgets/dialog.h"

namespace ui::http {
class HttpService;
}

namespace ui::common {

// The rename dialog; submit gets the trimmed new name. A validator's error
// text keeps the dialog open and is shown under the field.
QString renameDialog(OverlayDialogManager& dm, const CoreTranslate& tr, const QString& oldName,
                     std::function<void(const QString&)> submit, std::function<void()> onCancel = {},
                     std::function<std::optional<QString>(const QString&)> validator = {});

// The note field: Enter inserts a line break (it never submits the
// dialog), Escape runs the given action, at most 256 characters.
class NoteTextField : public QPlainTextEdit {
 public:
  explicit NoteTextField(std::function<void()> onEscape, QWidget* parent = nullptr);
  static constexpr int kMaxLength = 256;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::function<void()> _onEscape;
};

// The note field as dialogs place it: the field (translated hint, rounded
// border) above its "n/256" counter.
struct NoteFieldParts {
  QWidget* widget;
  NoteTextField* field;
};
NoteFieldParts buildNoteTextField(const CoreTranslate& tr, std::function<void()> onEscape);

// A trackpad speed typed by the user: an integer from 10 to 1000.
std::optional<int> parseTrackpadSpeed(const QString& text);

struct ImageQualityStart {
  int quality;
  int fps;
};
ImageQualityStart customImageQualityStart(const std::vector<int>& customImageQuality,
                                          const std::optional<QString>& customFps, bool hideExtendedRange);

// PUT {"guid", "note"} to apiServer + "/api/audit" with the bearer token;
// the outcome is only logged.
QCoro::Task<> updateAuditNoteByGuid(http::HttpService& service, QString apiServer, QString guid, QString note,
                                    std::function<void(const QString&)> log);
// The same with the API server asked for after the first log line (a
// failure to get it is logged like a failed request).
QCoro::Task<> updateAuditNoteByGuid(http::HttpService& service, std::function<QCoro::Task<QString>()> apiServer,
                                    QString guid, QString note, std::function<void(const QString&)> log);

}  // namespace ui::common
