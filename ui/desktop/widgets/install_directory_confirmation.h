// The install page's check of the chosen directory: a warning is needed
// when the directory exists and is not empty, unless it is where the app is
// installed already.
#pragma once

#include <expected>
#include <functional>
#include <vector>

#include <QColor>
#include <QLabel>
#include <QString>
#include <qcoro/qcorotask.h>

namespace ui {

// True when the user should confirm installing into path; an error text when
// the directory cannot be read. Entries are listed without following links.
std::expected<bool, QString> needsDirectoryWarning(const QString& path, bool installed, const QString& installPath);

// What confirmInstallDirectory needs of the install page.
struct InstallDirectoryContext {
  bool installed = false;  // mainIsInstalled
  QString installPath;     // installInstallPath
  std::function<QString(const QString&)> translate;
  std::function<bool()> mounted;  // the page is still shown
  // A dialog with a title, a selectable text and buttons (label, outlined,
  // answer); resolves to the chosen button's answer.
  struct Button {
    QString label;
    bool outlined;
    bool answer;
  };
  std::function<QCoro::Task<bool>(QString title, QString text, std::vector<Button> buttons)> showDialog;
  std::function<void(const QString&)> log;
};

// Before installing: true when path may be used - no warning is needed, or
// the user chose "Continue" in the "Warning" dialog. A directory that cannot
// be read is logged and shown in an "Error" dialog, and answers false.
QCoro::Task<bool> confirmInstallDirectory(InstallDirectoryContext ctx, QString path);

// The line under the install page's path field: empty, the not-empty tip
// in dark orange, or the check's error in the error colour. setPath checks
// the new text once.
class InstallDirectoryWarning : public QLabel {
 public:
  InstallDirectoryWarning(bool installed, QString installPath, std::function<QString(const QString&)> translate,
                          QColor errorColor = QColor(0xB0, 0x00, 0x20), QWidget* parent = nullptr);
  void setPath(const QString& path);
  const QString& path() const { return _path; }

 private:
  bool _installed;
  QString _installPath;
  std::function<QString(const QString&)> _translate;
  QColor _errorColor;
  QString _path;
};

}  // namespace ui
