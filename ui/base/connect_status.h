// The core's connect status text ("status_num", "video_conn_count"), as
// the windows' polls read it every second or half second.
#pragma once

#include <optional>
#include <string>

#include "base/state_model.h"

namespace ui {

struct ConnectStatus {
  int statusNum = 0;
  SvcStatus status = SvcStatus::notReady;
  std::optional<int> videoConnCount;
};

// Nullopt when the text is no object with an integer "status_num".
std::optional<ConnectStatus> parseConnectStatus(const std::string& text);

// Parses a text only when it differs from the last one: the status rarely
// changes, and each parse of the same text would allocate again.
class ConnectStatusReader {
 public:
  const std::optional<ConnectStatus>& read(const std::string& text);

 private:
  bool _read = false;
  std::string _text;
  std::optional<ConnectStatus> _status;
};

}  // namespace ui
