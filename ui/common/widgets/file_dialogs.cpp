/*
 * Builds modal questions as coroutines that show a dialog through the manager and resume when it
 * closes. The remove and overwrite questions fill a Question and share ask(), which turns the
 * closing value into true, false or nothing. The rename box has its own builder on top of
 * nameColumn(), since it can refuse an input and stay open. Callers pass an alive flag, which
 * guards what the widgets do once the caller's state may be gone.
 */
#include "common/widgets/file_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/widgets/long_words.h"

namespace ui::common {

namespace {

constexpr int kLongWordPx = 200;  // wider words may break anywhere
constexpr int kContentPx = 320;   // the text's room in a 400-wide question

// A title row: a warning icon, then the text.
QWidget* titleRow(const QString& text, bool centred) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // With a stretch on both sides the icon and text sit in the middle; with the trailing one alone
  // they stay at the left.
  if (centred) layout->addStretch();
  auto* icon = new QLabel;
  icon->setObjectName("dialog-warning-icon");
  icon->setPixmap(row->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  layout->addWidget(icon);
  auto* title = new QLabel(text);
  title->setTextFormat(Qt::PlainText);
  title->setObjectName("dialog-title");
  layout->addWidget(title);
  layout->addStretch();
  return row;
}

QLabel* plainLabel(const QString& text, const char* name) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);  // paths come from the peer
  // A long name shows whole, its extension too, in lines of the dialog's
  // width (broken anywhere where it has no space), rather than widening the
  // dialog past its window.
  const bool longWord = hasLongWord(text, l->fontMetrics(), kLongWordPx);
  l->setWordWrap(!longWord);
  l->setText(longWord ? wrappedLines(text, l->font(), kContentPx) : text);
  l->setObjectName(name);
  return l;
}

// Shows a yes / skip / no question and awaits the answer: true, false, or
// nothing (Skip, or the dialog dismissed). The box's state lands in *checked.
struct Question {
  QString title;
  // Created without a parent: the dialog's column adopts them, or ask() deletes them when no
  // dialog is shown.
  std::vector<QWidget*> body;
  bool centredTitle = false;
  QString checkboxLabel;  // empty: no box
  // Belongs to the caller; the box writes through it only while alive still holds true.
  bool* checked = nullptr;
  std::weak_ptr<bool> alive;
  bool withSkip = false;
};

// The translator is taken by reference and used by the builder, so it must outlive the await. The
// callers here hold it by value in their own coroutine frames, which stay suspended until this
// task ends.
QCoro::Task<std::optional<bool>> ask(common::OverlayDialogManager& dm, const common::CoreTranslate& tr, Question qn) {
  common::DialogWait answer;  // ends with the manager when it drops the dialog
  auto builder = [&tr, qn](common::DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : qn.body) col->addWidget(w);
    if (!qn.checkboxLabel.isEmpty()) {
      auto* box = new QCheckBox(qn.checkboxLabel);
      box->setObjectName("remember-checkbox");
      bool* checked = qn.checked;
      std::weak_ptr<bool> alive = qn.alive;
      // Set before the connect, so showing the stored state does not write it back.
      box->setChecked(checked && *checked);
      QObject::connect(box, &QCheckBox::toggled, box, [checked, alive](bool on) {
        // Both checks are needed. The flag can outlive its owner, since the waiting remove or
        // overwrite coroutine holds a shared_ptr to it, so the pointer may still lock after the
        // owner has set the flag to false.
        if (auto a = alive.lock(); a && *a && checked) *checked = on;
      });
      col->addWidget(box);
    }
    std::vector<QWidget*> buttons;
    auto* cancel = common::dialogButton(tr, "Cancel", [close] { close(QVariant(false)); }, true);
    cancel->setObjectName("cancel-button");
    buttons.push_back(cancel);
    if (qn.withSkip) {
      // An invalid QVariant stands for Skip and becomes an empty optional below, which keeps it
      // apart from Cancel's false.
      auto* skip = common::dialogButton(tr, "Skip", [close] { close(QVariant()); }, true);
      skip->setObjectName("skip-button");
      buttons.push_back(skip);
    }
    auto* ok = common::dialogButton(tr, "OK", [close] { close(QVariant(true)); });
    ok->setObjectName("ok-button");
    buttons.push_back(ok);
    // The two callbacks give the same answers as the OK and Cancel buttons, so either way of
    // closing ends in the same result.
    auto* dialog = new common::CustomAlertDialog(
        titleRow(qn.title, qn.centredTitle), content, buttons, [close] { close(QVariant(true)); },
        [close] { close(QVariant(false)); });
    dialog->setObjectName("file-question-dialog");
    dialog->setFixedWidth(400);
    dialog->setMinimumHeight(100);
    return dialog;
  };
  auto shown = dm.show(builder, std::nullopt, common::dialogDone(answer));
  if (!shown) {
    // Nothing has taken the parentless labels over in this case, so they are freed here.
    for (QWidget* w : qn.body) delete w;
    co_return std::nullopt;
  }
  const std::optional<QVariant> r = co_await answer;
  // Only a valid bool counts as an answer. Skip's invalid value and a dialog that ended without a
  // value both come out as nothing, so a caller cannot tell them apart.
  if (r && r->isValid() && r->typeId() == QMetaType::Bool) co_return r->toBool();
  co_return std::nullopt;
}

}  // namespace

// Returns plain pointers into one widget tree: the label passed in, the field and the error line
// become children of content, so whoever takes content owns them all. Until then content has no
// parent.
NameColumn nameColumn(QLabel* label, const QString& text, const char* fieldName, const char* errorName) {
  NameColumn c;
  c.content = new QWidget;
  c.content->setMaximumWidth(500);
  auto* col = new QVBoxLayout(c.content);
  col->setContentsMargins(0, 0, 0, 0);
  c.field = new QLineEdit(text);
  c.field->setObjectName(fieldName);
  // The wrap mode is picked for the empty text. Later error messages change the text but not that
  // mode.
  c.error = plainLabel({}, errorName);
  keepErrorColour(c.error, c.error, {});
  col->addWidget(label);
  col->addWidget(c.field);
  col->addWidget(c.error);
  // textEdited fires for the user's typing and not for setText(), so filling the field from code
  // leaves the error in place.
  QObject::connect(c.field, &QLineEdit::textEdited, c.error, [error = c.error] { error->clear(); });
  return c;
}

QCoro::Task<std::optional<bool>> showFileRemoveDialog(OverlayDialogManager& dm, CoreTranslate tr, QString title,
                                                      QString content, bool showCheckbox, bool* checked,
                                                      std::shared_ptr<bool> alive) {
  auto* irreversible = plainLabel(common::translate(tr, "This is irreversible!"), "irreversible");
  irreversible->setStyleSheet("color: #ff0000; font-weight: bold; margin-top: 20px");
  // No Skip button is asked for here, so an empty answer means that the dialog went without a
  // choice.
  Question qn{.title = title,
              .body = {plainLabel(content, "dialog-content"), irreversible},
              .centredTitle = true,
              .checkboxLabel = showCheckbox ? common::translate(tr, "Do this for all conflicts") : QString(),
              .checked = checked,
              .alive = alive};
  auto answer = co_await ask(dm, tr, std::move(qn));
  co_return answer;
}

QCoro::Task<std::optional<bool>> showFileOverwriteDialog(OverlayDialogManager& dm, CoreTranslate tr, QString title,
                                                         QString content, bool showCheckbox, bool isIdentical,
                                                         bool* checked, std::shared_ptr<bool> alive) {
  auto* question = plainLabel(common::translate(tr, "This file exists, skip or overwrite this file?"), "dialog-question");
  QFont bold = question->font();
  bold.setBold(true);
  question->setFont(bold);
  // Skip is offered, so the three outcomes are true for OK, false for Cancel and nothing for Skip.
  // A dismissal without an answer also counts as nothing and thus reads as a skip.
  Question qn{.title = title,
              .body = {question, plainLabel(content, "dialog-content")},
              .checkboxLabel = showCheckbox ? common::translate(tr, "Do this for all conflicts") : QString(),
              .checked = checked,
              .alive = alive,
              .withSkip = true};
  // Added last, so the hint stands under the content and above the checkbox.
  if (isIdentical) qn.body.push_back(plainLabel(common::translate(tr, "identical_file_tip"), "identical-tip"));
  auto answer = co_await ask(dm, tr, std::move(qn));
  co_return answer;
}

QCoro::Task<> showFileRenameDialog(OverlayDialogManager& dm, CoreTranslate tr, QString name, std::weak_ptr<bool> alive,
                                   FileRenameCalls calls) {
  common::DialogWait closed;  // ends with the manager when it drops the dialog
  // Copies everything it uses, so the dialog's handlers do not depend on this coroutine's frame.
  auto builder = [=](common::DialogClose close) -> QWidget* {
    const NameColumn column =
        nameColumn(plainLabel(common::translate(tr, "Rename") + " " + name, "rename-label"), name, "rename-field",
                   "rename-error");
    auto* content = column.content;
    auto* field = column.field;
    auto* error = column.error;
    // Shared by the OK button and the dialog's own submit callback. The order matters: the alive
    // flag is tested before the caller's functions run, and an unchanged name leaves before
    // problem() sees it, so confirming "a.txt" as "a.txt" closes the box without an error or a
    // rename.
    auto submit = [=] {
      auto a = alive.lock();
      if (!a || !*a) return close(std::nullopt);
      const QString newName = field->text();
      if (newName.isEmpty() || newName == name) return close(std::nullopt);
      // problem() gives a translation key. The text goes into the error line and the dialog stays
      // open for another try.
      if (auto problem = calls.problem(newName)) {
        error->setText(common::translate(tr, *problem));
        return;
      }
      // The box stays open while the rename runs; the callback handed over here closes it.
      calls.rename(newName, [close] { close(std::nullopt); });
    };
    std::vector<QWidget*> buttons;
    auto* cancel = common::dialogButton(tr, "Cancel", [close] { close(std::nullopt); }, true);
    cancel->setObjectName("cancel-button");
    auto* ok = common::dialogButton(tr, "OK", submit);
    ok->setObjectName("ok-button");
    buttons = {cancel, ok};
    auto* dialog = new common::CustomAlertDialog(nullptr, content, buttons, submit, [close] { close(std::nullopt); });
    dialog->setObjectName("rename-dialog");
    return dialog;
  };
  auto shown = dm.show(builder, std::nullopt, common::dialogDone(closed));
  if (!shown) co_return;
  co_await closed;
}

}  // namespace ui::common
