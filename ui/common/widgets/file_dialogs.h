// The questions of a file transfer, shown in the session's dialogs: the
// removal of a file or folder, the overwrite of a file and the rename box.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "base/helpers.h"

class QLabel;
class QLineEdit;
class QWidget;

namespace ui::common {

class OverlayDialogManager;

// The removal question: true to remove, false to keep, nothing when the
// dialog goes otherwise. The "Do this for all conflicts" box (showCheckbox)
// lands in *checked while alive holds true.
QCoro::Task<std::optional<bool>> showFileRemoveDialog(OverlayDialogManager& dm, CoreTranslate tr, QString title,
                                                      QString content, bool showCheckbox, bool* checked,
                                                      std::shared_ptr<bool> alive);
// The overwrite question of a file that exists: true to overwrite, false
// to cancel, nothing to skip it.
QCoro::Task<std::optional<bool>> showFileOverwriteDialog(OverlayDialogManager& dm, CoreTranslate tr, QString title,
                                                         QString content, bool showCheckbox, bool isIdentical,
                                                         bool* checked, std::shared_ptr<bool> alive);

// The column of a box that asks for a name: the label, the text field
// (holding text) and under it the field's error line, red and cleared as
// soon as the user types; at most 500 wide.
struct NameColumn {
  QWidget* content = nullptr;
  QLineEdit* field = nullptr;
  QLabel* error = nullptr;
};
NameColumn nameColumn(QLabel* label, const QString& text, const char* fieldName, const char* errorName);

// The rename box of an entry: problem(name) is the key of the error to show
// for a new name (none: rename(name, closed) runs, and the box goes when it
// calls closed). An empty or unchanged name, or alive no longer true,
// closes the box. Ends when the box goes.
struct FileRenameCalls {
  std::function<std::optional<QString>(const QString& name)> problem;
  std::function<void(const QString& name, std::function<void()> closed)> rename;
};
QCoro::Task<> showFileRenameDialog(OverlayDialogManager& dm, CoreTranslate tr, QString name, std::weak_ptr<bool> alive,
                                   FileRenameCalls calls);

}  // namespace ui::common
