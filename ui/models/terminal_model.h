// TerminalModel: one remote terminal of a terminal session. It asks the
// core to open, feed, resize and close the terminal, buffers input until
// the core says "opened", holds at most 8192 characters of output until the
// view is laid out, and turns "terminal_response" events into text in its
// emulator. Everything runs on the window's UI thread: a turn of the event
// loop spends about kWriteBudgetMs on the emulator, in pieces sized to what
// is left of it, and output arriving after that waits for the next turn, so
// a flood never holds the thread (timers fire, the view paints) and is
// written in large steps. The host is told the bytes of output as they are
// written (or held before the first layout), so the core sends a flood as
// fast as the terminal takes it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/kelvoran_terminal.h"

namespace ui {

class Engine;
class FFI;

// Whether a remote program may write the clipboard: from the option
// "allow-terminal-clipboard-write", whether the window can ask the user and
// whether the session allows the clipboard.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk, bool sessionAllows);
// The window may take a clipboard write request: the user may set the
// option, or it is "Y".
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option);
// Terminal ids travel as signed 32-bit numbers; 0 and below name none.
constexpr bool validTerminalId(int64_t id) { return id >= 1 && id <= 2147483647; }

class TerminalModel : public std::enable_shared_from_this<TerminalModel> {
 public:
  using Log = std::function<void(const QString&)>;
  static constexpr int kMaxBufferedChars = 8192;
  static constexpr int64_t kWriteBudgetMs = 16;
  static constexpr qsizetype kMinPieceChars = 256;
  static constexpr qsizetype kMaxPieceChars = 1 << 16;
  static constexpr int64_t kOpenLimitMs = 5000;
  static constexpr int64_t kCloseLimitMs = 3000;

  TerminalModel(FFI& parent, int64_t terminalId);
  virtual ~TerminalModel() = default;
  TerminalModel(const TerminalModel&) = delete;
  TerminalModel& operator=(const TerminalModel&) = delete;

  const QString peerId;
  FFI& parent;
  const int64_t terminalId;
  KelvoranTerminal terminal;
  std::function<void(int, int, int, int)> onResize;
  std::function<void()> onTerminalClosed;
  std::function<void(const QString&)> onClipboardWriteBlocked;
  std::function<void(const QString&)> onClipboardWriteSucceeded;

  // Observers told after an open (once buffered input is sent), a close
  // and closeTerminal.
  void addListener(std::function<void()> listener) { _listeners.push_back(std::move(listener)); }

  QCoro::Task<> openTerminal(bool force = false);
  virtual void onReady();
  virtual void handleTerminalResponse(const nlohmann::ordered_json& evt);
  // Asks the core to close an open terminal (at most 3 s); the opened flag
  // is cleared on every path, and a terminal not open is left alone.
  QCoro::Task<> closeTerminal();
  // The same close without waiting for it: what a tab that goes uses, so
  // that a close still pending when its window goes leaves nothing behind.
  void closeTerminalDetached();
  virtual void dispose();

  // The view has been laid out: held output is written from now on.
  void markViewReady();

  bool terminalOpened() const { return _terminalOpened; }
  bool disposed() const { return _disposed; }
  bool viewReady() const { return _viewReady; }
  int bufferedChars() const { return _bufferedChars; }
  // Output received and not yet written into the emulator.
  qsizetype pendingOutputChars() const { return _pendingChars; }
  size_t bufferedInputs() const { return _inputBuffer.size(); }

  // Event readers: the value, its decimal text, else 0 (false) and a log line.
  static int getTerminalIdFromEvt(const nlohmann::ordered_json& evt, const Log& log = {});
  static int getExitCodeFromEvt(const nlohmann::ordered_json& evt, const Log& log = {});
  static bool getSuccessFromEvt(const nlohmann::ordered_json& evt, const Log& log = {});

 private:
  Engine& engine() const;
  void log(const QString& line) const;
  void notify();
  void handleInput(const QString& data);
  void sendInputPayload(const QString& data);
  void flushInputBuffer();
  void sendBuffered(std::shared_ptr<std::vector<QString>> pending, size_t next);
  void handleResize(int columns, int rows, int cellWidth, int cellHeight);
  // bytes: what the text was on the wire, told to the host once written.
  void writeToTerminal(const QString& text, bool suppressTerminalOutput = false, qsizetype bytes = 0);
  void outputTaken(qsizetype bytes);
  void writeTerminalChunk(const QString& text, bool suppress);
  void flushOutputBuffer();
  void timedWrite(const QString& text, bool suppress);
  void writePending();
  void nextTurn();
  void handleData(const nlohmann::ordered_json& data, bool suppress);
  void restoreKeptTerminals(const nlohmann::ordered_json& evt);

  Engine* _engine;  // outlives every wait: its scheduler ends them
  bool _terminalOpened = false;
  bool _disposed = false;
  std::vector<QString> _inputBuffer;
  std::vector<QString> _outputChunks;
  std::vector<bool> _outputChunkSuppress;
  int _bufferedChars = 0;
  bool _viewReady = false;
  bool _suppressingOutput = false;
  // Output waiting for the next turn, and the time this turn has spent.
  struct PendingOutput {
    QString text;
    bool suppress = false;
    qsizetype bytes = 0;
  };
  std::deque<PendingOutput> _pendingOutput;
  qsizetype _pendingChars = 0;
  int64_t _turnSpentNs = 0;
  // The emulator's recent pace, which sizes the pieces of waiting output.
  double _nsPerChar = 1000;
  QTimer _turn;  // a zero timer: it fires once the loop has had its turn
  bool _replayPending = false;
  std::vector<std::function<void()>> _listeners;
  QStringDecoder _utf8{QStringDecoder::Utf8};  // output split inside a character joins up
};

}  // namespace ui
