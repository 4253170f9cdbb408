// Shared pieces of the bridge tests: a Qt application for the test
// program, waiting on the event loop, and a host stand-in with fixed
// device information.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "engine_host.h"
#include "generated_bridge/kelvoran_wire.h"

namespace bridge_test {

// How long a test waits for an event before calling it missing. Only a
// failing test waits it out, and a loaded machine (a sanitizer build, twice
// as many test programs as cores) can take many seconds for what takes
// milliseconds on an idle one, so it is generous.
inline constexpr int kEventWaitMs = 30000;

// Runs the event loop until pred() holds (false after the timeout).
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kEventWaitMs) {
  return QTest::qWaitFor(pred, timeoutMs);
}

// A double click on a widget (at its centre by default) that ends with the
// release a real one ends with: QTest's widget form of mouseDClick leaves the
// button held, and every later QTest mouse event of the process then carries
// it (a move becomes a drag, and no widget sees the pointer enter).
inline void doubleClick(QWidget* widget, QPoint at = {}) {
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Runs a task to its end on the event loop.
inline bool run(const QCoro::Task<>& task) { return waitUntil([&] { return task.isReady(); }); }

// The process's symbols, minus the names in hidden (a missing symbol).
inline ui::bridge::SymbolLookup lookupHiding(std::shared_ptr<std::vector<std::string>> hidden) {
  auto real = ui::bridge::processSymbolLookup();
  return [real, hidden](const char* name) -> std::expected<void*, std::string> {
    for (const auto& h : *hidden)
      if (h == name) return std::unexpected(std::string("undefined symbol: ") + name);
    return real(name);
  };
}

class FakeHost : public ui::EngineHost {
 public:
  std::expected<QString, QString> documents = QString("/home/u/Documents");
  std::vector<std::pair<QString, QString>> calls;  // channel, method

  void invokeHost(int64_t, const QString& channel, const QString& method, const QVariant&,
                  ui::MethodReply reply) override {
    calls.emplace_back(channel, method);
    if (reply) reply(QVariant());
  }
  std::expected<QString, QString> documentsDirectory() override { return documents; }
  QString computerName() override { return "test-mac"; }
  QString systemGuid() override { return "guid-1"; }
  QString packageVersion() override { return "9.9.9"; }
};

}  // namespace bridge_test
