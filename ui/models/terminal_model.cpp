#include "models/terminal_model.h"

#include <algorithm>
#include <coroutine>
#include <optional>
#include <string>

#include <QByteArray>
#include <QElapsedTimer>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/wait_gone.h"
#include "models/model.h"
#include "models/terminal_clipboard_writer.h"

namespace ui {

namespace {

QString crLf() { return QStringLiteral("\r\n"); }

// Waits for a bridge call for at most ms on the window's scheduler; yields
// the error text (the time-out message past the limit), nothing on success.
// The call itself is not cancelled by the limit. When both the timer and
// the reply go unrun (the window went), the wait ends in WaitGone.
template <class T>
struct LimitedWait {
  struct State {
    bool done = false;
    std::optional<std::string> error;
    TimerId timer = 0;
  };
  Scheduler& scheduler;
  bridge::BridgeFuture<T> future;
  int64_t ms;
  std::string timeoutMessage;
  std::shared_ptr<State> state = std::make_shared<State>();
  bool gone = false;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    WaitResume resume(h, &gone);
    auto s = state;
    Scheduler* sched = &scheduler;
    s->timer = scheduler.after(ms, [s, resume, message = timeoutMessage] {
      if (s->done) return;
      s->done = true;
      s->error = message;
      resume();
    });
    future.then([s, sched, resume](const bridge::BridgeFuture<T>& f) {
      if (s->done) return;
      s->done = true;
      sched->cancel(s->timer);
      if (f.hasError()) s->error = bridge::errorText(f.error());
      resume();
    });
  }
  std::optional<std::string> await_resume() const {
    if (gone) throw WaitGone{};
    return state->error;
  }
};

template <class T>
LimitedWait<T> within(Scheduler& scheduler, bridge::BridgeFuture<T> future, int64_t ms, std::string message) {
  return LimitedWait<T>{scheduler, std::move(future), ms, std::move(message)};
}

QString jsonText(const nlohmann::ordered_json& v) {
  return QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
}

// An integer field: the number, or its decimal text; else 0 and a log line.
int intFromEvt(const nlohmann::ordered_json& evt, const char* key, const QString& name,
               const TerminalModel::Log& log) {
  auto it = evt.find(key);
  if (it == evt.end()) {
    if (log) log("[TerminalModel] Event does not contain " + name);
    return 0;
  }
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    const QString text = QString::fromStdString(it->get<std::string>());
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok) return value;
    if (log) log("[TerminalModel] Failed to parse " + name + " as integer: " + text + ". Expected a numeric string.");
    return 0;
  }
  if (log)
    log("[TerminalModel] Unexpected " + name + " type: " + QString::fromUtf8(it->type_name()) +
        ", value: " + jsonText(*it) + ". Expected int or String.");
  return 0;
}

// Where the newest output may start when older output is cut: never
// inside an escape sequence (it would print as text).
qsizetype cutOutsideSequence(const QString& text, qsizetype from) {
  if (from > 0 && from < text.size() && text.at(from).isLowSurrogate()) ++from;
  const qsizetype esc = text.lastIndexOf(QChar(0x1b), from - 1);
  if (esc < 0 || from - esc > 4096) return from;
  qsizetype end = esc + 1;  // the end of the sequence that starts at esc
  if (end < text.size() && text.at(end) == '[') {
    ++end;
    while (end < text.size() && !(text.at(end).unicode() >= 0x40 && text.at(end).unicode() <= 0x7e)) ++end;
    ++end;
  } else if (end < text.size() && text.at(end) == ']') {
    while (end < text.size() && text.at(end) != QChar(0x07) &&
           !(text.at(end) == '\\' && text.at(end - 1) == QChar(0x1b)))
      ++end;
    ++end;
  } else {
    ++end;
  }
  return end > from ? std::min(end, text.size()) : from;
}

}  // namespace

TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk, bool sessionAllows) {
  if (!sessionAllows) return TerminalClipboardWritePermission::denied;
  if (option == QLatin1String("Y")) return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty() && canAsk) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option) {
  return canConfigure || option == QLatin1String("Y");
}

TerminalModel::TerminalModel(FFI& parent_, int64_t terminalId_)
    : peerId(parent_.id),
      parent(parent_),
      terminalId(terminalId_),
      terminal(
          [this] {
            auto& bind = engine().platformFFI().ffiBind();
            const QString option = QString::fromStdString(bind.mainGetLocalOption("allow-terminal-clipboard-write"));
            bool sessionAllows = true;
            if (parent.ffiModel && parent.ffiModel->permissions) {
              auto it = parent.ffiModel->permissions->find("clipboard");
              sessionAllows = it == parent.ffiModel->permissions->end() || it->second;
            }
            return terminalClipboardWritePermission(option, static_cast<bool>(onClipboardWriteBlocked), sessionAllows);
          },
          [this](const QString& text) {
            if (onClipboardWriteBlocked) onClipboardWriteBlocked(text);
          },
          [this](const QString& text) {
            if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(text);
          }),
      _engine(&parent_.engine()) {
  terminal.log = [this](const QString& line) { log(line); };
  terminal.clipboardWriter = [this](const QString& text) {
    return writeTerminalClipboardPlatform(text, [this](const QString& line) { log(line); });
  };
  terminal.onOutput = [this](const QString& data) {
    if (!_suppressingOutput) handleInput(data);
  };
  terminal.onResize = [this](int c, int r, int w, int h) { handleResize(c, r, w, h); };
  _turn.setSingleShot(true);
  _turn.setInterval(0);
  _turn.callOnTimeout([this] { nextTurn(); });
}

Engine& TerminalModel::engine() const { return *_engine; }

void TerminalModel::log(const QString& line) const { engine().log(line.toStdString()); }

void TerminalModel::notify() {
  auto listeners = _listeners;
  for (auto& l : listeners) l();
}

QCoro::Task<> TerminalModel::openTerminal(bool force) {
  if (_terminalOpened && !force) co_return;
  auto self = weak_from_this().lock();
  const int rows = terminal.viewHeight() < 1 ? 24 : terminal.viewHeight();
  const int cols = terminal.viewWidth() < 1 ? 80 : terminal.viewWidth();
  log(QString("[TerminalModel] Opening terminal %1, sessionId: %2, size: %3x%4")
          .arg(terminalId)
          .arg(parent.sessionId.toString(QUuid::WithoutBraces))
          .arg(cols)
          .arg(rows));
  auto call = engine().platformFFI().ffiBind().sessionOpenTerminal(parent.sessionId, static_cast<int32_t>(terminalId),
                                                                     static_cast<uint32_t>(rows),
                                                                     static_cast<uint32_t>(cols));
  auto wait = within(engine().scheduler(), std::move(call), kOpenLimitMs, "sessionOpenTerminal timed out after 5 seconds");
  const auto error = co_await wait;
  if (!error) {
    log("[TerminalModel] sessionOpenTerminal called successfully");
    co_return;
  }
  log("[TerminalModel] Error calling sessionOpenTerminal: " + QString::fromStdString(*error));
  if (*error == wait.timeoutMessage && !_disposed) writeToTerminal("Failed to open terminal: Connection timeout" + crLf());
}

void TerminalModel::onReady() {
  parent.dialogs().dismissAll();
  openTerminal(_terminalOpened);
}

QCoro::Task<> TerminalModel::closeTerminal() {
  if (!_terminalOpened) co_return;
  auto self = weak_from_this().lock();
  auto call = engine().platformFFI().ffiBind().sessionCloseTerminal(parent.sessionId, static_cast<int32_t>(terminalId));
  auto wait = within(engine().scheduler(), std::move(call), kCloseLimitMs, "sessionCloseTerminal timed out after 3 seconds");
  const auto error = co_await wait;
  if (error)
    log("[TerminalModel] Error calling sessionCloseTerminal: " + QString::fromStdString(*error));
  else
    log("[TerminalModel] sessionCloseTerminal called successfully");
  _terminalOpened = false;
  notify();
}

// Only the pending reply holds the model; the time limit holds nothing, so
// a window that goes with the close pending frees everything in any order.
void TerminalModel::closeTerminalDetached() {
  if (!_terminalOpened) return;
  struct State {
    bool finished = false;
    TimerId timer = 0;
  };
  auto state = std::make_shared<State>();
  auto finish = [state](TerminalModel& self, const std::optional<std::string>& error) {
    if (state->finished) return;
    state->finished = true;
    if (error)
      self.log("[TerminalModel] Error calling sessionCloseTerminal: " + QString::fromStdString(*error));
    else
      self.log("[TerminalModel] sessionCloseTerminal called successfully");
    self._terminalOpened = false;
    self.notify();
  };
  std::weak_ptr<TerminalModel> weak = weak_from_this();
  std::weak_ptr<State> weakState = state;
  Scheduler* sched = &engine().scheduler();
  state->timer = sched->after(kCloseLimitMs, [weak, weakState, finish] {
    auto self = weak.lock();
    auto s = weakState.lock();
    if (self && s) finish(*self, "sessionCloseTerminal timed out after 3 seconds");
  });
  auto call = engine().platformFFI().ffiBind().sessionCloseTerminal(parent.sessionId, static_cast<int32_t>(terminalId));
  call.then([self = shared_from_this(), state, sched, finish](const auto& f) {
    if (!state->finished) sched->cancel(state->timer);
    finish(*self, f.hasError() ? std::optional<std::string>(bridge::errorText(f.error())) : std::nullopt);
  });
}

void TerminalModel::handleInput(const QString& data) {
  if (_disposed) return;
  sendInputPayload(data);
}

// Sends go through continuations, not coroutines: a send still pending when
// its window goes leaves nothing behind.
void TerminalModel::sendInputPayload(const QString& data) {
  if (_disposed) return;
  if (!_terminalOpened) {
    log("[TerminalModel] Terminal not opened yet, buffering input");
    _inputBuffer.push_back(data);
    return;
  }
  auto call = engine().platformFFI().ffiBind().sessionSendTerminalInput(parent.sessionId, static_cast<int32_t>(terminalId),
                                                                          data.toStdString());
  Engine* e = _engine;
  call.then([e](const auto& f) {
    if (f.hasError()) e->log("[TerminalModel] Error sending terminal input: " + bridge::errorText(f.error()));
  });
}

void TerminalModel::flushInputBuffer() {
  auto pending = std::make_shared<std::vector<QString>>(std::move(_inputBuffer));
  _inputBuffer.clear();
  sendBuffered(std::move(pending), 0);
}

// One buffered entry after the other, each after the previous call ended.
void TerminalModel::sendBuffered(std::shared_ptr<std::vector<QString>> pending, size_t next) {
  if (_disposed) return;
  if (next == pending->size()) {
    notify();
    return;
  }
  auto call = engine().platformFFI().ffiBind().sessionSendTerminalInput(
      parent.sessionId, static_cast<int32_t>(terminalId), (*pending)[next].toStdString());
  std::weak_ptr<TerminalModel> weak = weak_from_this();
  call.then([weak, pending, next](const auto& f) {
    auto self = weak.lock();
    if (!self) return;
    if (f.hasError()) self->log("[TerminalModel] Error sending buffered input: " + QString::fromStdString(bridge::errorText(f.error())));
    self->sendBuffered(pending, next + 1);
  });
}

void TerminalModel::handleResize(int columns, int rows, int cellWidth, int cellHeight) {
  const QString dims = QString("%1x%2 (pixel: %3x%4)").arg(columns).arg(rows).arg(cellWidth).arg(cellHeight);
  if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    log("[TerminalModel] Invalid terminal dimensions: " + dims);
    return;
  }
  log("[TerminalModel] Terminal resized to " + dims);
  if (onResize) onResize(columns, rows, cellWidth, cellHeight);
  if (!_viewReady) markViewReady();
  if (!_terminalOpened) return;
  auto call = engine().platformFFI().ffiBind().sessionResizeTerminal(parent.sessionId, static_cast<int32_t>(terminalId),
                                                                       static_cast<uint32_t>(rows),
                                                                       static_cast<uint32_t>(columns));
  Engine* e = &engine();
  call.then([e](const auto& f) {
    if (f.hasError()) e->log("[TerminalModel] Error resizing terminal: " + bridge::errorText(f.error()));
  });
}

void TerminalModel::markViewReady() {
  if (_disposed || _viewReady || terminal.viewWidth() < 1 || terminal.viewHeight() < 1) return;
  _viewReady = true;
  flushOutputBuffer();
}

void TerminalModel::outputTaken(qsizetype bytes) {
  if (bytes > 0) engine().host().terminalOutputTaken(parent.sessionId, terminalId, bytes);
}

void TerminalModel::writeToTerminal(const QString& text, bool suppressTerminalOutput, qsizetype bytes) {
  if (_viewReady) {
    _pendingOutput.push_back({text, suppressTerminalOutput, bytes});
    _pendingChars += text.size();
    writePending();
    if (!_turn.isActive()) _turn.start();
    return;
  }
  outputTaken(bytes);  // held within its bound, or dropped
  if (text.size() >= kMaxBufferedChars) {
    // Keep the newest characters, starting on a whole character.
    const qsizetype from = cutOutsideSequence(text, text.size() - kMaxBufferedChars);
    _outputChunks.assign(1, text.mid(from));
    _outputChunkSuppress.assign(1, suppressTerminalOutput);
    _bufferedChars = static_cast<int>(_outputChunks.front().size());
    return;
  }
  _outputChunks.push_back(text);
  _outputChunkSuppress.push_back(suppressTerminalOutput);
  _bufferedChars += static_cast<int>(text.size());
  while (_bufferedChars > kMaxBufferedChars && _outputChunks.size() >= 2) {
    _bufferedChars -= static_cast<int>(_outputChunks.front().size());
    _outputChunks.erase(_outputChunks.begin());
    _outputChunkSuppress.erase(_outputChunkSuppress.begin());
  }
}

void TerminalModel::writeTerminalChunk(const QString& text, bool suppress) {
  const bool before = _suppressingOutput;
  if (suppress) _suppressingOutput = true;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{_suppressingOutput, before};
  terminal.write(text);
}

void TerminalModel::timedWrite(const QString& text, bool suppress) {
  QElapsedTimer clock;
  clock.start();
  writeTerminalChunk(text, suppress);
  const int64_t spent = clock.nsecsElapsed();
  _turnSpentNs += spent;
  if (text.size() >= kMinPieceChars)
    _nsPerChar = std::max(1.0, (_nsPerChar + static_cast<double>(spent) / static_cast<double>(text.size())) / 2);
}

// Waiting output goes to the emulator while this turn's budget lasts, joined
// into pieces that the emulator's recent pace says fit in what is left: one
// piece never holds the thread much past the budget, however slowly the
// emulator digests this kind of output.
void TerminalModel::writePending() {
  constexpr int64_t budgetNs = kWriteBudgetMs * 1000000;
  qsizetype written = 0;
  while (!_pendingOutput.empty() && _turnSpentNs < budgetNs) {
    const double fits = static_cast<double>(budgetNs - _turnSpentNs) / _nsPerChar;
    const qsizetype piece = static_cast<qsizetype>(std::clamp(fits, double(kMinPieceChars), double(kMaxPieceChars)));
    const bool suppress = _pendingOutput.front().suppress;
    QString text;
    while (!_pendingOutput.empty() && _pendingOutput.front().suppress == suppress && text.size() < piece) {
      QString& next = _pendingOutput.front().text;
      qsizetype take = piece - text.size();
      if (take >= next.size()) {
        text += next;
        written += _pendingOutput.front().bytes;
        _pendingOutput.pop_front();
        continue;
      }
      if (next.at(take).isLowSurrogate()) take += take == 1 && text.isEmpty() ? 1 : -1;  // whole characters only
      text += QStringView(next).left(take);
      next.remove(0, take);
      break;
    }
    _pendingChars -= text.size();
    timedWrite(text, suppress);
  }
  outputTaken(written);
}

// The loop has had its turn: waiting output gets the next budget.
void TerminalModel::nextTurn() {
  _turnSpentNs = 0;
  writePending();
  if (!_pendingOutput.empty()) _turn.start();
}

void TerminalModel::flushOutputBuffer() {
  if (_outputChunks.empty()) return;
  log(QString("[TerminalModel] Flushing %1 buffered chars (%2 chunks)").arg(_bufferedChars).arg(_outputChunks.size()));
  auto chunks = std::move(_outputChunks);
  auto flags = std::move(_outputChunkSuppress);
  _outputChunks.clear();
  _outputChunkSuppress.clear();
  _bufferedChars = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeTerminalChunk(chunks[i], flags[i]);
}

void TerminalModel::handleData(const nlohmann::ordered_json& data, bool suppress) {
  if (data.is_string()) {
    const QByteArray raw = QByteArray::fromStdString(data.get<std::string>());
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
      writeToTerminal(_utf8.decode(*decoded), suppress, (*decoded).size());
    else
      writeToTerminal(QString::fromUtf8(raw), suppress, raw.size());
    return;
  }
  if (data.is_array()) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(data.size()));
    for (const auto& b : data) bytes.append(static_cast<char>(b.get<int>() & 0xff));
    writeToTerminal(_utf8.decode(bytes), suppress, bytes.size());
    return;
  }
  log("[TerminalModel] Unknown data type: " + QString::fromUtf8(data.type_name()));
}

void TerminalModel::handleTerminalResponse(const nlohmann::ordered_json& evt) {
  const Log logger = [this](const QString& l) { log(l); };
  const int id = getTerminalIdFromEvt(evt, logger);
  if (id != terminalId) {
    log(QString("[TerminalModel] Ignoring event for terminal %1 (not mine)").arg(id));
    return;
  }
  const std::string type = evt.value("type", std::string());
  if (type == "opened") {
    const bool success = getSuccessFromEvt(evt, logger);
    const QString message = evt.contains("message") ? jsonText(evt["message"]) : QString();
    const QString serviceId = evt.contains("service_id") ? jsonText(evt["service_id"]) : QString();
    log(QString("[TerminalModel] Terminal opened response: success=%1, message=%2, service_id=%3")
            .arg(success ? "true" : "false", message, serviceId));
    if (!success) {
      writeToTerminal("Failed to open terminal: " + message + crLf());
      return;
    }
    _terminalOpened = true;
    const auto replay = evt.find("replay_terminal_output");
    _replayPending = (replay != evt.end() && ((replay->is_boolean() && replay->get<bool>()) ||
                                              (replay->is_string() && replay->get<std::string>() == "true"))) ||
                     message == "Reconnected to existing terminal with pending output";
    if (!_viewReady && terminal.viewWidth() >= 1 && terminal.viewHeight() >= 1) markViewReady();
    flushInputBuffer();
    restoreKeptTerminals(evt);
  } else if (type == "data") {
    if (!evt.contains("data")) return;
    const bool suppress = _replayPending;
    _replayPending = false;
    try {
      handleData(evt["data"], suppress);
    } catch (const std::exception& e) {
      log("[TerminalModel] Failed to process terminal data: " + QString::fromUtf8(e.what()));
    }
  } else if (type == "closed") {
    writeToTerminal(crLf() + "Terminal closed with exit code: " + QString::number(getExitCodeFromEvt(evt, logger)) + crLf());
    _terminalOpened = false;
    notify();
    if (onTerminalClosed) onTerminalClosed();
  } else if (type == "error") {
    const QString message = evt.contains("message") ? jsonText(evt["message"]) : QStringLiteral("Unknown error");
    writeToTerminal(crLf() + "Terminal error: " + message + crLf());
  }
}

// Terminals the core kept for this session that have no tab here yet: the
// window is asked to open tabs for them.
void TerminalModel::restoreKeptTerminals(const nlohmann::ordered_json& evt) {
  const auto kept = evt.find("persistent_sessions");
  if (kept == evt.end() || !kept->is_array()) return;
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& v : *kept) {
    if (!v.is_number_integer()) continue;
    const int64_t id = v.get<int64_t>();
    if (validTerminalId(id) && !parent.terminalModels.contains(static_cast<int>(id))) ids.push_back(id);
  }
  if (ids.empty() || engine().windowId() <= 0) return;
  const nlohmann::ordered_json arg{{"peer_id", peerId.toStdString()}, {"persistent_sessions", ids}};
  engine().multiWindow().invokeMethod(engine().windowId(), "restore_terminal_sessions", QString::fromStdString(arg.dump()));
}

void TerminalModel::dispose() {
  if (_disposed) return;
  _disposed = true;
  terminal.onOutput = nullptr;
  terminal.onResize = nullptr;
  terminal.onDamage = nullptr;  // its view goes with the tab
  onResize = nullptr;
  onTerminalClosed = nullptr;
  onClipboardWriteBlocked = nullptr;
  onClipboardWriteSucceeded = nullptr;
  _inputBuffer.clear();
  _turn.stop();
  qsizetype unwritten = 0;  // never to be written: the core need not wait for it
  for (const auto& p : _pendingOutput) unwritten += p.bytes;
  outputTaken(unwritten);
  _pendingOutput.clear();
  _pendingChars = 0;
  _outputChunks.clear();
  _outputChunkSuppress.clear();
  _bufferedChars = 0;
  _replayPending = false;
  _listeners.clear();
}

int TerminalModel::getTerminalIdFromEvt(const nlohmann::ordered_json& evt, const Log& log) {
  return intFromEvt(evt, "terminal_id", "terminal_id", log);
}

int TerminalModel::getExitCodeFromEvt(const nlohmann::ordered_json& evt, const Log& log) {
  return intFromEvt(evt, "exit_code", "exit_code", log);
}

bool TerminalModel::getSuccessFromEvt(const nlohmann::ordered_json& evt, const Log& log) {
  auto it = evt.find("success");
  if (it == evt.end()) {
    if (log) log("[TerminalModel] Event does not contain success");
    return false;
  }
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).compare("true", Qt::CaseInsensitive) == 0;
  if (log)
    log("[TerminalModel] Unexpected success type: " + QString::fromUtf8(it->type_name()) + ", value: " + jsonText(*it) +
        ". Expected bool or String.");
  return false;
}

}  // namespace ui
