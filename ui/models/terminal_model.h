// TerminalModel: one terminal of a terminal session. Until the terminal
// page is built it counts the responses and readies it is given.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

namespace ui {

class TerminalModel {
 public:
  virtual ~TerminalModel() = default;
  int responses = 0;
  int readies = 0;
  bool disposed = false;
  virtual void handleTerminalResponse(const nlohmann::ordered_json&) { ++responses; }
  virtual void onReady() { ++readies; }
  virtual void dispose() { disposed = true; }

  // The event's "terminal_id" (an int or a numeric text); 0, logged, when
  // it is missing or unreadable.
  static int getTerminalIdFromEvt(const nlohmann::ordered_json& evt,
                                  const std::function<void(const QString&)>& log = {});
};

}  // namespace ui
