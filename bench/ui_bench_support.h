// What the app's benchmarks share: the offscreen QApplication, a host that
// answers every call, the monotonic clock in nanoseconds and percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QVariant>

#include "engine_host.h"

namespace ui_bench {

// The process's QApplication on the offscreen platform (or the one
// QEXA_BENCH_QPA names, such as xcb under Xvfb), made on first use; `name`
// is the program's name (a literal).
inline QApplication& app(const char* name) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  static QApplication* instance = [] {
    const QByteArray platform = qgetenv("QEXA_BENCH_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    return new QApplication(argc, argv);
  }();
  return *instance;
}

class Host : public ui::EngineHost {
 public:
  void invokeHost(int64_t, const QString&, const QString&, const QVariant&, ui::MethodReply reply) override {
    if (reply) reply(QVariant());
  }
  std::expected<QString, QString> documentsDirectory() override { return QString("/tmp"); }
  QString computerName() override { return "bench"; }
  QString systemGuid() override { return ""; }
  QString packageVersion() override { return "0"; }
};

inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace ui_bench
