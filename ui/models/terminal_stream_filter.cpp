#include "models/terminal_stream_filter.h"

#include <charconv>
#include <cstring>

namespace ui {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr size_t kMaxCsi = 512;      // a longer one is not a sequence we know: passed on as it is
constexpr size_t kMaxOscCode = 16;

bool isFinal(char c) { return c >= 0x40 && c <= 0x7e; }

}  // namespace

void TerminalStreamFilter::feed(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    switch (_state) {
      case State::ground: {
        const void* esc = std::memchr(bytes.data() + i, kEsc, n - i);
        const size_t at = esc ? static_cast<size_t>(static_cast<const char*>(esc) - bytes.data()) : n;
        pass(bytes.substr(i, at - i));
        i = at;
        if (esc) {
          _held.assign(1, kEsc);
          _state = State::escape;
          ++i;
        }
        break;
      }
      case State::escape: {
        const char c = bytes[i++];
        if (c == '[') {
          _held += c;
          _state = State::csi;
        } else if (c == ']') {
          _held += c;
          _state = State::oscCode;
        } else if (c == kEsc) {
          pass(_held);  // a lone ESC; the new one starts over
        } else {
          if (c == 'c') _modes = TerminalModes{};
          _held += c;
          pass(_held);
          _state = State::ground;
        }
        break;
      }
      case State::csi: {
        const char c = bytes[i++];
        if (c == kEsc) {  // ESC cancels the sequence and starts another
          pass(_held);
          _held.assign(1, kEsc);
          _state = State::escape;
          break;
        }
        _held += c;
        if (isFinal(c)) {
          finishCsi();
          _state = State::ground;
        } else if (_held.size() > kMaxCsi) {
          pass(_held);
          _state = State::ground;
        }
        break;
      }
      case State::oscCode: {
        const char c = bytes[i++];
        if (c >= '0' && c <= '9' && _held.size() < kMaxOscCode) {
          _held += c;
        } else if (c == ';' && _held == "\x1b]52") {
          _osc52.clear();
          _oscOversized = false;
          _state = State::osc52;
        } else if (c == kEsc) {
          pass(_held);
          _held.assign(1, kEsc);
          _state = State::escape;
        } else {
          _held += c;
          pass(_held);
          _state = c == kBel ? State::ground : State::oscPass;
        }
        break;
      }
      case State::oscPass: {
        size_t j = i;
        while (j < n && bytes[j] != kBel && bytes[j] != kEsc) ++j;
        if (j == n) {
          pass(bytes.substr(i));
          i = n;
        } else if (bytes[j] == kBel) {
          pass(bytes.substr(i, j + 1 - i));
          i = j + 1;
          _state = State::ground;
        } else {  // ESC: the string terminator or a new sequence; passed on either way
          pass(bytes.substr(i, j - i));
          _held.assign(1, kEsc);
          _state = State::escape;
          i = j + 1;
        }
        break;
      }
      case State::osc52: {
        if (_escapeInString) {
          _escapeInString = false;
          if (bytes[i] == '\\') {
            ++i;
            finishOsc52();
            _state = State::ground;
          } else {  // ESC without "\" ends the string unfinished: it is dropped
            _osc52.clear();
            _osc52.shrink_to_fit();
            _held.assign(1, kEsc);
            _state = State::escape;
          }
          break;
        }
        size_t j = i;
        while (j < n && bytes[j] != kBel && bytes[j] != kEsc) ++j;
        if (!_oscOversized) {
          if (_osc52.size() + (j - i) > kMaxOsc52Chars) {
            _oscOversized = true;
            _osc52.clear();
            _osc52.shrink_to_fit();
          } else {
            _osc52.append(bytes.substr(i, j - i));
          }
        }
        i = j;
        if (j == n) break;
        ++i;
        if (bytes[j] == kBel) {
          finishOsc52();
          _state = State::ground;
        } else {
          _escapeInString = true;
        }
        break;
      }
    }
  }
}

void TerminalStreamFilter::finishCsi() {
  if (_held == "\x1b[3J") {
    if (onEraseScrollback) onEraseScrollback();
    return;
  }
  const char final = _held.back();
  if (_held.size() > 3 && _held[2] == '?' && (final == 'h' || final == 'l'))
    setPrivateModes(std::string_view(_held).substr(3, _held.size() - 4), final == 'h');
  pass(_held);
}

void TerminalStreamFilter::finishOsc52() {
  if (_oscOversized) {
    _oscOversized = false;
    if (onOsc52Oversized) onOsc52Oversized();
  } else if (onOsc52) {
    onOsc52(_osc52);
  }
  _osc52.clear();
  if (_osc52.capacity() > 4096) _osc52.shrink_to_fit();
}

void TerminalStreamFilter::setPrivateModes(std::string_view params, bool on) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view item = params.substr(0, semi);
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    int mode = 0;
    if (std::from_chars(item.data(), item.data() + item.size(), mode).ec != std::errc()) continue;
    switch (mode) {
      case 9:
      case 1000:
      case 1001:
      case 1002:
      case 1003: {
        const auto tracking = static_cast<MouseTracking>(mode == 1001 ? 1000 : mode);
        if (on)
          _modes.tracking = tracking;
        else if (_modes.tracking == tracking)
          _modes.tracking = MouseTracking::off;
        break;
      }
      case 1005:
      case 1006:
      case 1015: {
        const auto encoding = mode == 1005 ? MouseEncoding::utf8 : mode == 1006 ? MouseEncoding::sgr : MouseEncoding::urxvt;
        if (on)
          _modes.encoding = encoding;
        else if (_modes.encoding == encoding)
          _modes.encoding = MouseEncoding::standard;
        break;
      }
      case 2004: _modes.bracketedPaste = on; break;
      default: break;
    }
  }
}

}  // namespace ui
