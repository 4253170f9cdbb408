#include "engine.h"

#include <QCloseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cstdio>

#include "models/native_model.h"
#include "utils/multi_window/desktop_multi_window.h"

namespace ui {

namespace {

// The window's root: closing the main window asks the host to terminate.
class RootWindow : public QWidget {
 public:
  explicit RootWindow(Engine& engine) : _engine(engine) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (_engine.args().kind == WindowKind::Main || _engine.args().kind == WindowKind::Install) {
      event->ignore();
      _engine.invokeHost(kHostChannel, "terminate", {}, {});
      return;
    }
    QWidget::closeEvent(event);
  }

 private:
  Engine& _engine;
};

WindowKind sessionKind(const QString& json) {
  const auto doc = QJsonDocument::fromJson(json.toUtf8());
  switch (doc.object().value("type").toInt(0)) {
    case 1: return WindowKind::RemoteDesktop;
    case 2: return WindowKind::FileTransfer;
    case 3: return WindowKind::ViewCamera;
    case 4: return WindowKind::PortForward;
    case 5: return WindowKind::Terminal;
    default: return WindowKind::None;
  }
}

}  // namespace

EngineArgs parseEngineArgs(const QStringList& args) {
  EngineArgs out;
  if (args.size() >= 3 && args[0] == "multi_window") {
    out.windowId = args[1].toLongLong();
    out.startJson = args[2];
    out.kind = sessionKind(out.startJson);
  } else if (!args.isEmpty() && args[0] == "--cm") {
    out.kind = WindowKind::ConnectionManager;
  } else if (args.contains("--install")) {
    out.kind = WindowKind::Install;
  }
  return out;
}

QString appTypeOf(WindowKind kind) {
  switch (kind) {
    case WindowKind::ConnectionManager: return "cm";
    case WindowKind::RemoteDesktop: return "remote";
    case WindowKind::FileTransfer: return "file transfer";
    case WindowKind::ViewCamera: return "view camera";
    case WindowKind::PortForward: return "port forward";
    case WindowKind::Terminal: return "terminal";
    default: return "main";
  }
}

Engine::Engine(EngineHost& host, const QStringList& args, bridge::SymbolLookup lookup, EngineLogger logger)
    : _host(host), _args(parseEngineArgs(args)), _lookup(std::move(lookup)), _logger(std::move(logger)),
      _hub(new bridge::PortHub(this)) {
  _bridgeContext.hub = _hub;
  _platformFFI = std::make_unique<PlatformFFI>(*this);
  _multiWindow = std::make_unique<DesktopMultiWindow>(*this);
}

Engine::~Engine() {
  delete _window;
  _platformFFI.reset();
  delete _hub;  // closes every port before the members go
}

QString Engine::localeName() const { return QLocale::system().name(); }

void Engine::log(const std::string& line) const {
  if (_logger) {
    _logger(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

QCoro::Task<> Engine::start() {
  if (_args.kind == WindowKind::None) co_return;  // a session window of no known kind opens nothing
  auto* window = new RootWindow(*this);
  _window = window;
  window->setObjectName("root-window");
  window->setWindowTitle("Qexa Remote Support");
  auto* layout = new QVBoxLayout(window);
  auto* title = new QLabel(window);
  title->setTextFormat(Qt::PlainText);
  title->setObjectName("window-kind");
  title->setText(appTypeOf(_args.kind));
  layout->addWidget(title);
  window->resize(800, 600);
  co_await _platformFFI->init(appTypeOf(_args.kind));
  if (_platformFFI->isBound()) {
    try {
      title->setText(QString::fromStdString(_platformFFI->translate("Home", localeName().toStdString())));
    } catch (const std::exception& e) {
      log(std::string("translate failed: ") + e.what());
    }
  }
  if (_window) _window->show();
  _started = true;
}

void Engine::handleHostCall(const QString& channel, const QString& method, const QVariant& argument,
                            MethodReply reply) {
  if (channel == kInterWindowChannel) {
    _multiWindow->handleIncoming(method, argument, std::move(reply));
  } else if (reply) {
    reply(std::unexpected(QString("no handler on channel %1").arg(channel)));
  }
}

void Engine::invokeHost(const QString& channel, const QString& method, const QVariant& argument, MethodReply reply) {
  // The reply comes back queued on this engine; dropped once it is gone.
  QPointer<bridge::PortHub> hub = _hub;
  _host.invokeHost(_args.windowId, channel, method, argument, [hub, reply](MethodResult result) {
    if (!hub || !reply) return;
    hub->queue([reply, result]() { reply(result); });
  });
}

}  // namespace ui

ui::HostedEngine* qexa_app_create_engine(ui::EngineHost* host, const QStringList* args) {
  return new ui::Engine(*host, args != nullptr ? *args : QStringList{});
}

void qexa_app_destroy_engine(ui::HostedEngine* engine) { delete engine; }
