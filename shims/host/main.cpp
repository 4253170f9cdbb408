// kelvoran-host: the stand-in main executable. Loads libapp.so, runs the
// main window's engine and serves the app's host channels; the stand-in
// core (libkelvoran_core.so) is linked in, so its "wire_" symbols are in the
// process's dynamic symbol table.
//
//   kelvoran-host [--screenshot FILE] [--auto-close-ms N] [app arguments...]
//
// --screenshot writes a PNG of the main window once it is up, then closes
// it; --auto-close-ms closes the main window after N ms, as a user would.
// QEXA_APP_LIBRARY overrides the path of libapp.so.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "host.h"

namespace {

QCoro::Task<> runMain(stand_in::Host& host, ui::HostedEngine* engine, QString screenshot, int autoCloseMs) {
  co_await host.start(0);
  QWidget* window = engine->hostedWindow();
  if (window == nullptr) co_return;
  if (!screenshot.isEmpty()) {
    const bool saved = window->grab().save(screenshot, "PNG");
    std::fprintf(stderr, "%s %s\n", saved ? "screenshot written to" : "could not write screenshot",
                 screenshot.toLocal8Bit().constData());
    window->close();
  } else if (autoCloseMs >= 0) {
    QTimer::singleShot(autoCloseMs, window, [window] { window->close(); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString screenshot;
  int autoCloseMs = -1;
  QStringList appArgs;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--auto-close-ms" && i + 1 < args.size()) {
      autoCloseMs = args[++i].toInt();
    } else {
      appArgs << args[i];
    }
  }
  const QByteArray override = qgetenv("QEXA_APP_LIBRARY");
  const QString library = override.isEmpty() ? QStringLiteral(QEXA_APP_LIBRARY_PATH) : QString::fromLocal8Bit(override);
  try {
    stand_in::Host host(stand_in::loadAppLibrary(library));
    QObject::connect(&host, &stand_in::Host::terminateRequested, &app, [] {
      std::fprintf(stderr, "terminate\n");
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    runMain(host, host.createMain(appArgs), screenshot, autoCloseMs);
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoran-host: %s\n", e.what());
    return 1;
  }
}
