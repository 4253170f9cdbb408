#include "common/shell_services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "desktop/pages/session_tab_page.h"
#include "main.h"

namespace ui {

QWidget* ShellServices::createSessionPage(AppShell&, WindowType kind, const QVariantMap& params, QWidget* parent) {
  auto* page = new QLabel(parent);
  page->setObjectName("session-page-placeholder");
  page->setTextFormat(Qt::PlainText);  // the peer ID comes from outside
  page->setAlignment(Qt::AlignCenter);
  page->setText(QString("%1\n%2").arg(sessionKindLabel(kind), params.value("id").toString()));
  if (params.value("display").canConvert<int>() && !params.value("display").isNull())
    page->setProperty("display", params.value("display").toInt());
  return page;
}

QWidget* ShellServices::createHomePage(AppShell& shell, QWidget* parent) {
  auto* home = new QWidget(parent);
  home->setObjectName("home-page-placeholder");
  auto* row = new QHBoxLayout(home);
  row->setContentsMargins(0, 0, 0, 0);
  auto* id = new QLineEdit(home);
  id->setObjectName("remote-id");
  id->setPlaceholderText("Enter Remote ID");
  auto* button = new QPushButton("Connect", home);
  button->setObjectName("connect-button");
  row->addWidget(id);
  row->addWidget(button);
  AppShell* s = &shell;
  QObject::connect(button, &QPushButton::clicked, home, [s, id] { s->connect(id->text()); });
  QObject::connect(id, &QLineEdit::returnPressed, home, [s, id] { s->connect(id->text()); });
  return home;
}

}  // namespace ui
