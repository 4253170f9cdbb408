// InstallPage: the only page of the window started with "--install". It
// chooses the installation folder and the options, shows the licence
// agreement and hands the installation to the core (or runs the app without
// installing it). Closing the window closes the window-wide container first.
#pragma once

#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/state_model.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ui {

class DesktopTab;
class DesktopTabController;
class Engine;
class InstallDirectoryWarning;
class WindowShell;

// The options as the installer takes them: " startmenu", " desktopicon"
// and " printer" for those set, in this order; empty with none.
QString installOptionsString(bool startMenuShortcut, bool desktopIcon, bool installPrinter);

// The body of the page's one tab.
class InstallPageBody : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPrinterCheckMs = 5000;
  InstallPageBody(WindowShell& shell, QWidget* parent = nullptr);
  ~InstallPageBody() override;

  Observable<bool> startMenuShortcut{true};
  Observable<bool> desktopIcon{true};
  Observable<bool> installPrinter{false};
  Observable<bool> showProgress{false};
  Observable<bool> buttonsEnabled{true};
  Observable<bool> cancelEnabled{true};
  QString path() const;
  void setPath(const QString& path);
  QString options() const;

  void install();
  void doInstall();
  void selectInstallPath();
  // The chosen folder joined with the application's name.
  void folderChosen(const QString& folder);
  // The window asked to close: close the container, then the window.
  void onWindowClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* option(Observable<bool>& value, const QString& label, const char* name);
  void loadPrinterStatus();
  void refresh();
  QString translated(const QString& key) const;

  WindowShell& _shell;
  Engine& _engine;
  QLineEdit* _path = nullptr;
  InstallDirectoryWarning* _warning = nullptr;
  QProgressBar* _progress = nullptr;
  QPushButton* _changePath = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _accept = nullptr;
  QPushButton* _runWithout = nullptr;
  std::vector<QCheckBox*> _boxes;
  std::vector<size_t> _listens;
  QPointer<QWidget> _window;
  bool _closeAllowed = false;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

class InstallPage : public QWidget {
  Q_OBJECT
 public:
  explicit InstallPage(WindowShell& shell, QWidget* parent = nullptr);
  ~InstallPage() override;
  InstallPageBody* body() const { return _body; }

 private:
  Engine& _engine;
  std::shared_ptr<DesktopTabController> _tabs;
  DesktopTab* _view = nullptr;
  InstallPageBody* _body = nullptr;
};

}  // namespace ui
