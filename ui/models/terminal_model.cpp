#include "models/terminal_model.h"

namespace ui {

int TerminalModel::getTerminalIdFromEvt(const nlohmann::ordered_json& evt,
                                        const std::function<void(const QString&)>& log) {
  auto it = evt.find("terminal_id");
  if (it != evt.end()) {
    if (it->is_number_integer()) return it->get<int>();
    if (it->is_string()) {
      bool ok = false;
      const int id = QString::fromStdString(it->get<std::string>()).toInt(&ok);
      if (ok) return id;
    }
  }
  if (log) log("[TerminalModel] terminal_id is missing or unreadable: " + QString::fromStdString(evt.dump()));
  return 0;
}

}  // namespace ui
