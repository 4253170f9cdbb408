#include "common/shell_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/engine.h"
#include "base/window_state.h"
#include "common/widgets/session_dialogs.h"
#include "common/window_shell.h"
#include "models/toolbar_state.h"

namespace ui {

// The end-of-connection note of the tab's session, when the session asks
// for one.
QCoro::Task<bool> ShellServices::auditDialogCancelled(WindowShell& shell, QString peerId) {
  Engine* e = &shell.engine();
  std::function<void(const QString&)> log = [e](const QString& line) { e->log(line.toStdString()); };
  auto cancelled = common::desktopTryShowTabAuditDialogCloseCancelled(peerId, e->ui().tabs(), log);
  co_return co_await cancelled;
}

void ShellServices::sessionTabAction(WindowShell& shell, QWidget* page, QString peerId, SessionTabAction action) {
  switch (action) {
    case SessionTabAction::switchToolbar:
      // A page with a toolbar hides it through its tab's toolbar state.
      if (auto* owner = dynamic_cast<ToolbarStateOwner*>(page); owner && owner->toolbarState()) {
        owner->toolbarState()->switchHide(QUuid(page->property("sessionId").toString()));
        return;
      }
      page->setProperty("toolbarHidden", !page->property("toolbarHidden").toBool());
      return;
    case SessionTabAction::copyFingerprint:
      QGuiApplication::clipboard()->setText(page->property("fingerprint").toString());
      return;
    case SessionTabAction::restartRemoteDevice:
    case SessionTabAction::insertLock:
    case SessionTabAction::insertCtrlAltDel:
      shell.log(QString("session tab action %1 for %2 has no session page").arg(static_cast<int>(action)).arg(peerId));
      return;
  }
}

QWidget* ShellServices::createSessionPage(WindowShell&, WindowType kind, const QVariantMap& params, QWidget* parent) {
  auto* page = new QLabel(parent);
  page->setObjectName("session-page-placeholder");
  page->setTextFormat(Qt::PlainText);  // the peer ID comes from outside
  page->setAlignment(Qt::AlignCenter);
  page->setText(QString("%1\n%2").arg(sessionKindLabel(kind), params.value("id").toString()));
  if (params.value("display").canConvert<int>() && !params.value("display").isNull())
    page->setProperty("display", params.value("display").toInt());
  return page;
}

QWidget* ShellServices::createHomePage(WindowShell& shell, QWidget* parent) {
  auto* home = new QWidget(parent);
  home->setObjectName("home-page-placeholder");
  auto* row = new QHBoxLayout(home);
  row->setContentsMargins(0, 0, 0, 0);
  auto* id = new QLineEdit(home);
  id->setObjectName("remote-id");
  id->setPlaceholderText("Enter Remote ID");
  auto* button = new QPushButton("Connect", home);
  button->setObjectName("connect-button");
  button->setProperty("buttonStyle", "filled");  // the theme's filled button
  row->addWidget(id);
  row->addWidget(button);
  WindowShell* s = &shell;
  QObject::connect(button, &QPushButton::clicked, home, [s, id] { s->connect(id->text()); });
  QObject::connect(id, &QLineEdit::returnPressed, home, [s, id] { s->connect(id->text()); });
  return home;
}

QWidget* ShellServices::createServerPage(WindowShell&, QWidget* parent) {
  auto* label = new QLabel("Connection Manager", parent);
  label->setObjectName("window-kind");
  label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  return label;
}

}  // namespace ui
