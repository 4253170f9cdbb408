#include "desktop/pages/install_page.h"

#include <optional>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "base/desktop_tab_controller.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "base/window_state.h"
#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/window_shell.h"
#include "desktop/widgets/install_directory_confirmation.h"
#include "desktop/widgets/tabbar_widget.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr const char* kTabControllerTag = "DesktopTabController";

bool isWebAddress(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  return u.isValid() && (u.scheme() == "http" || u.scheme() == "https") && !u.host().isEmpty();
}

// A row that flips its value on a press on the box or on the label, only
// while the page's buttons react.
class OptionRow : public QWidget {
 public:
  OptionRow(Observable<bool>& value, Observable<bool>& enabled, const QString& label, QWidget* parent)
      : QWidget(parent), _value(value), _enabled(enabled) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    _box = new QCheckBox(this);
    _box->setObjectName("optionBox");
    _box->setAttribute(Qt::WA_TransparentForMouseEvents);  // the row takes the presses
    _box->setFocusPolicy(Qt::NoFocus);
    auto* text = new QLabel(label, this);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(_box);
    row->addWidget(text);
    row->addStretch(1);
    setCursor(Qt::PointingHandCursor);
  }
  QCheckBox* box() const { return _box; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && _enabled.get()) _value.set(!_value.get());
  }

 private:
  Observable<bool>& _value;
  Observable<bool>& _enabled;
  QCheckBox* _box;
};

}  // namespace

QString installOptionsString(bool startMenuShortcut, bool desktopIcon, bool installPrinter) {
  QString out;
  if (startMenuShortcut) out += " startmenu";
  if (desktopIcon) out += " desktopicon";
  if (installPrinter) out += " printer";
  return out;
}

InstallPageBody::InstallPageBody(WindowShell& shell, QWidget* parent)
    : QWidget(parent), _shell(shell), _engine(shell.engine()), _window(shell.window()) {
  setObjectName("installPageBody");
  auto* c = shell.core();
  QString installPath;
  bool installed = false;
  if (c) {
    installPath = QString::fromStdString(c->installInstallPath());
    installed = c->mainIsInstalled();
    const auto options = nlohmann::json::parse(c->installInstallOptions(), nullptr, false);
    auto value = [&](const char* key) -> std::string {
      if (!options.is_object() || !options.contains(key) || !options[key].is_string()) return "";
      return options[key].get<std::string>();
    };
    startMenuShortcut.set(value("STARTMENUSHORTCUTS") != "0");
    desktopIcon.set(value("DESKTOPSHORTCUTS") != "0");
    installPrinter.set(value("PRINTER") == "1");
  }
  const QString appName = c ? QString::fromStdString(c->mainGetAppNameSync()) : QString();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(52, 39, 52, 39);
  column->setSpacing(0);

  auto* title = new QLabel(translated("Installation"), content);
  title->setObjectName("installTitle");
  title->setStyleSheet("font-size: 24px; font-weight: bold;");
  column->addWidget(title);
  column->addSpacing(26);

  auto* table = new QGridLayout;
  table->setHorizontalSpacing(8);  // "Change Path" apart from the field (the column's 0 joined them)
  table->addWidget(new QLabel(translated("Installation Path") + ":", content), 0, 0);
  _path = new QLineEdit(installPath, content);
  _path->setObjectName("installPath");
  _path->setReadOnly(true);
  table->addWidget(_path, 0, 1);
  _changePath = new QPushButton(style()->standardIcon(QStyle::SP_DirIcon), translated("Change Path"), content);
  _changePath->setObjectName("installChangePath");
  _changePath->setProperty("buttonStyle", "outlined");
  connect(_changePath, &QPushButton::clicked, this, [this] { selectInstallPath(); });
  table->addWidget(_changePath, 0, 2);
  _warning = new InstallDirectoryWarning(installed, installPath, [this](const QString& k) { return translated(k); }, QColor(0xB0, 0x00, 0x20), content);
  table->addWidget(_warning, 1, 1);
  column->addLayout(table);
  _warning->setPath(_path->text());
  connect(_path, &QLineEdit::textChanged, this, [this](const QString& text) { _warning->setPath(text); });
  column->addSpacing(26);

  column->addWidget(option(startMenuShortcut, translated("Create start menu shortcuts"), "installStartMenu"));
  column->addWidget(option(desktopIcon, translated("Create desktop icon"), "installDesktopIcon"));
  column->addWidget(option(installPrinter, translated("Install {" + appName + "} Printer"), "installPrinter"));
  column->addSpacing(26);

  auto* agreement = new QHBoxLayout;
  auto* info = new QLabel(QString::fromUtf8("\u2139"), content);
  agreement->addWidget(info);
  agreement->addSpacing(6);
  auto* tip = new QLabel(translated("agreement_tip"), content);
  tip->setTextFormat(Qt::PlainText);
  agreement->addWidget(tip);
  agreement->addSpacing(6);
  const QString licence = QStringLiteral(QEXA_LICENSE_URL);
  auto* link = new QLabel(content);
  link->setObjectName("installLicenceLink");
  link->setTextFormat(Qt::RichText);
  // The link's colour is the theme's (rich text takes the application's
  // link colour otherwise, dark blue on the dark page).
  const QString linkColour = themePalette(windowIsDark(_window)).color(QPalette::Link).name();
  link->setText(QString("<a href=\"licence\" style=\"color: %1\">").arg(linkColour) +
                translated("End-user license agreement").toHtmlEscaped() + "</a>");
  link->setToolTip(licence);
  link->setCursor(Qt::PointingHandCursor);
  connect(link, &QLabel::linkActivated, this, [licence] {
    if (isWebAddress(licence)) QDesktopServices::openUrl(QUrl(licence));
  });
  agreement->addWidget(link);
  agreement->addStretch(1);
  column->addLayout(agreement);
  column->addSpacing(26);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);  // its own: the column's 0 would make the buttons touch
  _progress = new QProgressBar(content);
  _progress->setObjectName("installProgress");
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumWidth(200);
  buttons->addWidget(_progress);
  buttons->addStretch(1);
  _cancel = new QPushButton(translated("Cancel"), content);
  _cancel->setObjectName("installCancel");
  _cancel->setProperty("buttonStyle", "outlined");
  connect(_cancel, &QPushButton::clicked, this, [this] {
    if (_window) _window->close();
  });
  buttons->addWidget(_cancel);
  _accept = new QPushButton(translated("Accept and Install"), content);
  _accept->setObjectName("installAccept");
  _accept->setProperty("buttonStyle", "filled");
  connect(_accept, &QPushButton::clicked, this, [this] { install(); });
  buttons->addWidget(_accept);
  if (!(c && c->installShowRunWithoutInstall())) {
    _runWithout = new QPushButton(translated("Run without install"), content);
    _runWithout->setObjectName("installRunWithout");
    _runWithout->setProperty("buttonStyle", "outlined");
    connect(_runWithout, &QPushButton::clicked, this, [this] {
      if (buttonsEnabled.get() && _shell.core()) _shell.core()->installRunWithoutInstall();
    });
    buttons->addWidget(_runWithout);
  }
  column->addLayout(buttons);
  column->addStretch(1);

  for (auto* o : {&startMenuShortcut, &desktopIcon, &installPrinter, &showProgress, &buttonsEnabled, &cancelEnabled})
    _listens.push_back(o->listen([this](const bool&) { refresh(); }));
  refresh();
  if (_window) _window->installEventFilter(this);
  if (installPrinter.get()) loadPrinterStatus();
}

InstallPageBody::~InstallPageBody() {
  size_t i = 0;
  for (auto* o : {&startMenuShortcut, &desktopIcon, &installPrinter, &showProgress, &buttonsEnabled, &cancelEnabled})
    o->unlisten(_listens[i++]);
}

QString InstallPageBody::translated(const QString& key) const {
  return _shell.core() ? common::translate(common::engineTranslate(_engine), key) : key;
}

QWidget* InstallPageBody::option(Observable<bool>& value, const QString& label, const char* name) {
  auto* row = new OptionRow(value, buttonsEnabled, label, this);
  row->setObjectName(name);
  _boxes.push_back(row->box());
  return row;
}

void InstallPageBody::refresh() {
  const bool on = buttonsEnabled.get();
  const std::array values{startMenuShortcut.get(), desktopIcon.get(), installPrinter.get()};
  for (size_t i = 0; i < _boxes.size() && i < values.size(); ++i) {
    _boxes[i]->setChecked(values[i]);
    _boxes[i]->setEnabled(on);
  }
  _progress->setVisible(showProgress.get());
  _changePath->setEnabled(on);
  _accept->setEnabled(on);
  if (_runWithout) _runWithout->setEnabled(on);
  _cancel->setEnabled(cancelEnabled.get());
}

QString InstallPageBody::path() const { return _path->text(); }
void InstallPageBody::setPath(const QString& path) { _path->setText(path); }
QString InstallPageBody::options() const {
  return installOptionsString(startMenuShortcut.get(), desktopIcon.get(), installPrinter.get());
}

void InstallPageBody::loadPrinterStatus() {
  auto* c = _shell.core();
  if (c == nullptr) return;
  buttonsEnabled.set(false);
  showProgress.set(true);
  std::weak_ptr<const bool> alive = _alive;
  // Whichever comes first: the answer or the 5 s limit.
  auto settled = std::make_shared<bool>(false);
  auto finish = [this, alive, settled](std::optional<QString> answer, QString error) {
    if (*settled || !alive.lock()) return;
    *settled = true;
    if (answer) {
      installPrinter.set(*answer == "true");
      if (*answer != "true" && *answer != "false")
        _engine.log(("Failed to check printer installation status: " + *answer).toStdString());
    } else {
      installPrinter.set(false);
      _engine.log(("Failed to check printer installation status: " + error).toStdString());
    }
    showProgress.set(false);
    buttonsEnabled.set(true);
  };
  c->mainGetCommon("is-printer-installed").then([finish](const auto& reply) {
    if (reply.hasError()) {
      QString why = "unknown error";
      try {
        std::rethrow_exception(reply.error());
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
      }
      finish(std::nullopt, why);
    } else {
      finish(QString::fromStdString(reply.value()), {});
    }
  });
  _engine.scheduler().after(kPrinterCheckMs, [finish] { finish(std::nullopt, "timed out"); });
}

void InstallPageBody::install() {
  if (!buttonsEnabled.get()) return;
  const QString path = _path->text();
  buttonsEnabled.set(false);
  std::weak_ptr<const bool> alive = _alive;
  InstallDirectoryContext ctx;
  if (auto* c = _shell.core()) {
    ctx.installed = c->mainIsInstalled();
    ctx.installPath = QString::fromStdString(c->installInstallPath());
  }
  ctx.translate = [this, alive](const QString& k) { return alive.lock() ? translated(k) : k; };
  ctx.mounted = [alive] { return !alive.expired(); };
  Engine* e = &_engine;
  ctx.log = [e](const QString& line) { e->log(line.toStdString()); };
  ctx.showDialog = [e](QString title, QString text, std::vector<InstallDirectoryContext::Button> buttons) -> QCoro::Task<bool> {
    bridge::BridgePromise<bool> answer(&e->hub());
    auto& dm = FFI::global(*e)->dialogManager();
    if (dm.overlay() == nullptr) dm.setOverlay(e->window());
    const auto tr = common::engineTranslate(*e);
    auto shown = dm.show(
        [&](common::DialogClose close) -> QWidget* {
          auto* t = new QLabel(title);
          t->setTextFormat(Qt::PlainText);
          t->setStyleSheet("font-size: 21px;");
          auto* body = new QLabel(text);
          body->setTextFormat(Qt::PlainText);
          body->setTextInteractionFlags(Qt::TextSelectableByMouse);
          body->setWordWrap(true);
          std::vector<QWidget*> row;
          // Enter answers as the filled button does (Continue, or the only OK).
          std::optional<bool> submitted;
          for (const auto& b : buttons) {
            const bool value = b.answer;
            auto* w = common::dialogButton(tr, b.label, [close, value] { close(QVariant(value)); }, b.outlined);
            w->setObjectName("installDialog" + b.label);
            row.push_back(w);
            if (!b.outlined) submitted = value;
          }
          std::function<void()> submit;
          if (submitted) submit = [close, value = *submitted] { close(QVariant(value)); };
          return new common::CustomAlertDialog(t, body, row, submit, [close] { close(QVariant(false)); });
        },
        std::nullopt, [answer](std::optional<QVariant> r) { answer.complete(r && r->toBool()); });
    if (!shown) co_return false;
    auto future = answer.future();
    co_return co_await future;
  };
  [](InstallPageBody* self, std::weak_ptr<const bool> alive, InstallDirectoryContext ctx, QString path) -> QCoro::Task<> {
    bool ok = false;
    try {
      auto confirming = confirmInstallDirectory(std::move(ctx), path);
      ok = co_await confirming;
    } catch (const std::exception& e) {
      if (alive.lock()) self->_engine.log(std::string("Failed to confirm the installation directory: ") + e.what());
    }
    if (!alive.lock()) co_return;
    if (ok) self->doInstall();
    if (!self->showProgress.get()) self->buttonsEnabled.set(true);
  }(this, alive, std::move(ctx), path);
}

void InstallPageBody::doInstall() {
  buttonsEnabled.set(false);
  cancelEnabled.set(false);
  showProgress.set(true);
  if (auto* c = _shell.core()) c->installInstallMe(options().toStdString(), _path->text().toStdString());
}

void InstallPageBody::selectInstallPath() {
  if (!buttonsEnabled.get()) return;
  // open() with a callback: the static pickers would nest an event loop.
  auto* dialog = new QFileDialog(this, translated("Change Path"), _path->text());
  dialog->setObjectName("installFolderDialog");
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) { folderChosen(folder); });
  dialog->open();
}

void InstallPageBody::folderChosen(const QString& folder) {
  if (folder.isEmpty()) return;
  auto* c = _shell.core();
  const QString name = c ? QString::fromStdString(c->mainGetAppNameSync()) : QString();
  _path->setText(QDir::cleanPath(folder + QDir::separator() + name));
}

void InstallPageBody::onWindowClose() {
  // Started in this order, none awaited.
  FFI::global(_engine)->close();
  _closeAllowed = true;
  // After the close being handled now, which ignores a nested one.
  if (_window) QMetaObject::invokeMethod(_window, [w = _window] { if (w) w->close(); }, Qt::QueuedConnection);
}

bool InstallPageBody::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Close && !_closeAllowed) {
    event->ignore();
    onWindowClose();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

InstallPage::InstallPage(WindowShell& shell, QWidget* parent)
    : QWidget(parent), _engine(shell.engine()), _tabs(std::make_shared<DesktopTabController>(DesktopTabType::main)) {
  setObjectName("installPage");
  _engine.registry().put<DesktopTabController>(kTabControllerTag, _tabs);
  auto* layout = new QVBoxLayout(this);
  const int edge = static_cast<int>(_engine.hasUi() ? _engine.ui().state().resizeEdgeSize.get() : 5.0);
  layout->setContentsMargins(edge, edge, edge, edge);
  std::function<QString(const QString&)> tr;
  if (shell.core()) tr = common::engineTranslate(_engine);
  _view = new DesktopTab(*_tabs, this, tr);
  _view->setObjectName("installTabs");
  layout->addWidget(_view);
  _body = new InstallPageBody(shell);
  TabInfo tab;
  tab.key = "install";
  tab.label = "install";
  tab.closable = false;
  tab.page = _body;
  _tabs->add(std::move(tab));
}

InstallPage::~InstallPage() { _engine.registry().removeIfSame<DesktopTabController>(kTabControllerTag, _tabs); }

}  // namespace ui
