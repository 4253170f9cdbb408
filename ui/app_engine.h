// AppEngine: the app's window engine - the base layer's Engine given the
// window's dialogs and its shell (AppShell), which the layers above the base
// build. The host creates one per window through the entry points below.
#pragma once

#include <QStringList>

#include "base/engine.h"

namespace ui {

class AppShell;

// "multi_window" ID JSON opens a session window by the JSON key "type";
// "--cm" the connection manager; "--install" anywhere the install page;
// anything else the main window.
EngineArgs parseEngineArgs(const QStringList& args);

class AppEngine final : public Engine {
 public:
  AppEngine(EngineHost& host, const QStringList& args, bridge::SymbolLookup lookup = bridge::processSymbolLookup(),
            EngineLogger logger = {});

  AppShell& shell();
};

}  // namespace ui

extern "C" {
// The entry points the host resolves after loading libapp.so.
__attribute__((visibility("default"))) ui::HostedEngine* qexa_app_create_engine(ui::EngineHost* host,
                                                                              const QStringList* args);
__attribute__((visibility("default"))) void qexa_app_destroy_engine(ui::HostedEngine* engine);
}
