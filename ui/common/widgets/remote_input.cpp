#include "common/widgets/remote_input.h"

#include <algorithm>
#include <array>

#include <QChar>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

#include "base/engine.h"
#include "models/canvas_model.h"
#include "models/model.h"

namespace ui::common {

namespace {

// evdev key codes 1..127 to HID usage IDs of the keyboard page.
constexpr std::array<uint16_t, 128> kEvdevToHid = [] {
  std::array<uint16_t, 128> t{};
  const uint16_t rows[][2] = {
      {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},   {8, 0x24},
      {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},  {15, 0x2B},  {16, 0x14},
      {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},
      {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},  {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},
      {33, 0x09},  {34, 0x0A},  {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},
      {41, 0x35},  {42, 0xE1},  {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},
      {49, 0x11},  {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
      {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},  {64, 0x3F},
      {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},  {71, 0x5F},  {72, 0x60},
      {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},  {78, 0x57},  {79, 0x59},  {80, 0x5A},
      {81, 0x5B},  {82, 0x62},  {83, 0x63},  {85, 0x94},  {86, 0x64},  {87, 0x44},  {88, 0x45},  {89, 0x87},
      {90, 0x92},  {91, 0x93},  {92, 0x8A},  {93, 0x88},  {94, 0x8B},  {95, 0x8C},  {96, 0x58},  {97, 0xE4},
      {98, 0x54},  {99, 0x46},  {100, 0xE6}, {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F},
      {107, 0x4D}, {108, 0x51}, {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {113, 0x7F}, {114, 0x81}, {115, 0x80},
      {116, 0x66}, {117, 0x67}, {119, 0x48}, {121, 0x85}, {122, 0x90}, {123, 0x91}, {124, 0x89}, {125, 0xE3},
      {126, 0xE7}, {127, 0x65}};
  for (const auto& r : rows) t[r[0]] = r[1];
  return t;
}();

// macOS virtual key codes (the native key of a Mac's key event) to HID
// usage IDs of the keyboard page; the Fn key has none.
constexpr std::array<uint16_t, 128> kMacToHid = [] {
  std::array<uint16_t, 128> t{};
  const uint16_t rows[][2] = {
      {0x00, 0x04}, {0x01, 0x16}, {0x02, 0x07}, {0x03, 0x09}, {0x04, 0x0B}, {0x05, 0x0A}, {0x06, 0x1D}, {0x07, 0x1B},
      {0x08, 0x06}, {0x09, 0x19}, {0x0A, 0x64}, {0x0B, 0x05}, {0x0C, 0x14}, {0x0D, 0x1A}, {0x0E, 0x08}, {0x0F, 0x15},
      {0x10, 0x1C}, {0x11, 0x17}, {0x12, 0x1E}, {0x13, 0x1F}, {0x14, 0x20}, {0x15, 0x21}, {0x16, 0x23}, {0x17, 0x22},
      {0x18, 0x2E}, {0x19, 0x26}, {0x1A, 0x24}, {0x1B, 0x2D}, {0x1C, 0x25}, {0x1D, 0x27}, {0x1E, 0x30}, {0x1F, 0x12},
      {0x20, 0x18}, {0x21, 0x2F}, {0x22, 0x0C}, {0x23, 0x13}, {0x24, 0x28}, {0x25, 0x0F}, {0x26, 0x0D}, {0x27, 0x34},
      {0x28, 0x0E}, {0x29, 0x33}, {0x2A, 0x31}, {0x2B, 0x36}, {0x2C, 0x38}, {0x2D, 0x11}, {0x2E, 0x10}, {0x2F, 0x37},
      {0x30, 0x2B}, {0x31, 0x2C}, {0x32, 0x35}, {0x33, 0x2A}, {0x35, 0x29}, {0x36, 0xE7}, {0x37, 0xE3}, {0x38, 0xE1},
      {0x39, 0x39}, {0x3A, 0xE2}, {0x3B, 0xE0}, {0x3C, 0xE5}, {0x3D, 0xE6}, {0x3E, 0xE4}, {0x40, 0x6C}, {0x41, 0x63},
      {0x43, 0x55}, {0x45, 0x57}, {0x47, 0x53}, {0x48, 0x80}, {0x49, 0x81}, {0x4A, 0x7F}, {0x4B, 0x54}, {0x4C, 0x58},
      {0x4E, 0x56}, {0x4F, 0x6D}, {0x50, 0x6E}, {0x51, 0x67}, {0x52, 0x62}, {0x53, 0x59}, {0x54, 0x5A}, {0x55, 0x5B},
      {0x56, 0x5C}, {0x57, 0x5D}, {0x58, 0x5E}, {0x59, 0x5F}, {0x5A, 0x6F}, {0x5B, 0x60}, {0x5C, 0x61}, {0x5D, 0x89},
      {0x5E, 0x87}, {0x5F, 0x85}, {0x60, 0x3E}, {0x61, 0x3F}, {0x62, 0x40}, {0x63, 0x3C}, {0x64, 0x41}, {0x65, 0x42},
      {0x66, 0x91}, {0x67, 0x44}, {0x68, 0x90}, {0x69, 0x68}, {0x6A, 0x6B}, {0x6B, 0x69}, {0x6D, 0x43}, {0x6E, 0x65},
      {0x6F, 0x45}, {0x71, 0x6A}, {0x72, 0x49}, {0x73, 0x4A}, {0x74, 0x4B}, {0x75, 0x4C}, {0x76, 0x3D}, {0x77, 0x4D},
      {0x78, 0x3B}, {0x79, 0x4E}, {0x7A, 0x3A}, {0x7B, 0x50}, {0x7C, 0x4F}, {0x7D, 0x51}, {0x7E, 0x52}};
  for (const auto& r : rows) t[r[0]] = r[1];
  return t;
}();

constexpr uint32_t kKeyboardPage = 0x70000;

// Without a native scan code (synthetic events) the key is taken from Qt's
// code; modifiers then count as the left ones.
uint32_t hidOfQtKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x04 + (key - Qt::Key_A);
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return 0x1E + (key - Qt::Key_1);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 0x3A + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_0: return 0x27;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x28;
    case Qt::Key_Escape: return 0x29;
    case Qt::Key_Backspace: return 0x2A;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x2B;
    case Qt::Key_Space: return 0x2C;
    case Qt::Key_CapsLock: return 0x39;
    case Qt::Key_Insert: return 0x49;
    case Qt::Key_Home: return 0x4A;
    case Qt::Key_PageUp: return 0x4B;
    case Qt::Key_Delete: return 0x4C;
    case Qt::Key_End: return 0x4D;
    case Qt::Key_PageDown: return 0x4E;
    case Qt::Key_Right: return 0x4F;
    case Qt::Key_Left: return 0x50;
    case Qt::Key_Down: return 0x51;
    case Qt::Key_Up: return 0x52;
    case Qt::Key_Control: return 0xE0;
    case Qt::Key_Shift: return 0xE1;
    case Qt::Key_Alt: return 0xE2;
    case Qt::Key_Meta: return 0xE3;
    default: return 0;
  }
}

std::optional<uint64_t> modifierLogicalOfHid(uint32_t usage) {
  switch (usage) {
    case 0x700E0: return logical_key::controlLeft;
    case 0x700E1: return logical_key::shiftLeft;
    case 0x700E2: return logical_key::altLeft;
    case 0x700E3: return logical_key::metaLeft;
    case 0x700E4: return logical_key::controlRight;
    case 0x700E5: return logical_key::shiftRight;
    case 0x700E6: return logical_key::altRight;
    case 0x700E7: return logical_key::metaRight;
    default: return std::nullopt;
  }
}

// Qt's keys that have no text of their own, by logical id.
std::optional<uint64_t> logicalOfSpecialKey(int key) {
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 0x100000801 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 0x100000008;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x100000009;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x10000000D;
    case Qt::Key_Escape: return 0x10000001B;
    case Qt::Key_Delete: return 0x10000007F;
    case Qt::Key_CapsLock: return 0x100000104;
    case Qt::Key_NumLock: return 0x10000010A;
    case Qt::Key_ScrollLock: return 0x10000010C;
    case Qt::Key_Down: return 0x100000301;
    case Qt::Key_Left: return 0x100000302;
    case Qt::Key_Right: return 0x100000303;
    case Qt::Key_Up: return 0x100000304;
    case Qt::Key_End: return 0x100000305;
    case Qt::Key_Home: return 0x100000306;
    case Qt::Key_PageDown: return 0x100000307;
    case Qt::Key_PageUp: return 0x100000308;
    case Qt::Key_Clear: return 0x100000401;
    case Qt::Key_Insert: return 0x100000407;
    case Qt::Key_Cancel: return 0x100000504;
    case Qt::Key_Execute: return 0x100000506;
    case Qt::Key_Help: return 0x100000508;
    case Qt::Key_Pause: return 0x100000509;
    case Qt::Key_Select: return 0x10000050C;
    case Qt::Key_Print: return 0x100000608;
    case Qt::Key_Control: return logical_key::controlLeft;
    case Qt::Key_Shift: return logical_key::shiftLeft;
    case Qt::Key_Alt: return logical_key::altLeft;
    case Qt::Key_Meta: return logical_key::metaLeft;
    case Qt::Key_Super_L: return logical_key::superKey;
    default: return std::nullopt;
  }
}

uint64_t logicalKeyOf(const QKeyEvent& e, uint32_t usage) {
  if (auto m = modifierLogicalOfHid(usage)) return *m;
  const int key = e.key();
  if (e.modifiers() & Qt::KeypadModifier) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x200000230 + (key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk: return 0x20000022A;
      case Qt::Key_Plus: return 0x20000022B;
      case Qt::Key_Minus: return 0x20000022D;
      case Qt::Key_Period: return 0x20000022E;
      case Qt::Key_Slash: return 0x20000022F;
      default: break;
    }
  }
  if (auto special = logicalOfSpecialKey(key)) return *special;
  // Printable keys are their lower-case code point; Qt names them upper-case.
  if (key > 0 && key < 0x110000 && QChar::isPrint(static_cast<char32_t>(key)))
    return QChar::toLower(static_cast<char32_t>(key));
  return 0x1100000000ULL | static_cast<uint32_t>(key);  // a key the peer knows by no id
}

}  // namespace

bool qtSwapsControlAndMeta() {
#ifdef Q_OS_MACOS
  return !QCoreApplication::testAttribute(Qt::AA_MacDontSwapCtrlAndMeta);
#else
  return false;
#endif
}

PhysicalModifiers physicalModifiersOf(Qt::KeyboardModifiers mods, bool qtSwaps) {
  const Qt::KeyboardModifier control = qtSwaps ? Qt::MetaModifier : Qt::ControlModifier;
  const Qt::KeyboardModifier command = qtSwaps ? Qt::ControlModifier : Qt::MetaModifier;
  return {.control = (mods & control) != 0,
          .shift = (mods & Qt::ShiftModifier) != 0,
          .alt = (mods & Qt::AltModifier) != 0,
          .command = (mods & command) != 0};
}

void syncHeldModifiers(PressedKeys& state, Qt::KeyboardModifiers mods, uint32_t currentKey) {
  const PhysicalModifiers held = physicalModifiersOf(mods, qtSwapsControlAndMeta());
  struct Family {
    bool down;
    uint32_t left, right;
    uint64_t leftLogical;
  };
  const Family families[] = {{held.control, 0x700E0, 0x700E4, logical_key::controlLeft},
                             {held.shift, 0x700E1, 0x700E5, logical_key::shiftLeft},
                             {held.alt, 0x700E2, 0x700E6, logical_key::altLeft},
                             {held.command, 0x700E3, 0x700E7, logical_key::metaLeft}};
  for (const auto& f : families) {
    // A modifier's own event may report the state before it (X11 does).
    if (currentKey == f.left || currentKey == f.right) continue;
    const bool isHeld = state.held(f.left) || state.held(f.right);
    if (f.down && !isHeld) {
      state.onKey(f.left, f.leftLogical, true);
    } else if (!f.down && isHeld) {
      state.onKey(f.left, 0, false);
      state.onKey(f.right, 0, false);
    }
  }
}

uint32_t hidUsageOfMacVirtualKey(int code) {
  if (code < 0 || code >= static_cast<int>(kMacToHid.size())) return 0;
  return kMacToHid[static_cast<size_t>(code)];
}

uint32_t hidUsageOfEvdev(int code) {
  if (code <= 0 || code >= static_cast<int>(kEvdevToHid.size())) return 0;
  return kEvdevToHid[static_cast<size_t>(code)];
}

std::optional<KeyEventRecord> keyRecordOf(const QKeyEvent& e) {
  const bool up = e.type() == QEvent::KeyRelease;
  if (up && e.isAutoRepeat()) return std::nullopt;
#ifdef Q_OS_MACOS
  // A Mac reports its virtual key code; 0 is the A key, so every key event
  // has one.
  uint32_t id = hidUsageOfMacVirtualKey(static_cast<int>(e.nativeVirtualKey()));
#else
  uint32_t id = e.nativeScanCode() > 8 ? hidUsageOfEvdev(static_cast<int>(e.nativeScanCode()) - 8) : 0;
#endif
  if (id == 0) id = hidOfQtKey(e.key());
  const uint32_t usage = id == 0 ? 0 : kKeyboardPage | id;
  KeyEventRecord r;
  r.kind = up ? KeyKind::up : e.isAutoRepeat() ? KeyKind::repeat : KeyKind::down;
  r.physicalKey = usage;
  r.logicalKey = logicalKeyOf(e, usage);
  const QString text = e.text();
  // Control characters (Return, Backspace, Ctrl+letter) are no character.
  if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); }))
    r.character = text.toStdString();
  r.timeStamp = static_cast<int64_t>(e.timestamp());
  return r;
}

LockModes lockModesOf(const QKeyEvent& e) {
  // The X11 state: LockMask is Caps Lock, Mod2Mask Num Lock; Scroll Lock
  // is not part of it.
  const quint32 state = e.nativeModifiers();
  return LockModes{.capsLock = (state & 0x02) != 0, .numLock = (state & 0x10) != 0, .scrollLock = false};
}

int buttonsOf(Qt::MouseButtons b) {
  return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0) |
         (b & Qt::BackButton ? 8 : 0) | (b & Qt::ForwardButton ? 16 : 0);
}

namespace {

InputModel* inputModelOf(const std::weak_ptr<FFI>& ffi) {
  auto f = ffi.lock();
  return f ? f->inputModel.get() : nullptr;
}

// The model takes positions in the session window's coordinates: the view
// lies at the canvas's edges in it.
QPointF windowPosOf(const std::weak_ptr<FFI>& weak, const QWidget* view, QPointF global) {
  const QPointF local = view ? view->mapFromGlobal(global) : global;
  auto ffi = weak.lock();
  if (!ffi) return local;
  return local + QPointF(ffi->canvasModel->leftToEdge(), ffi->canvasModel->topToEdge());
}

// Qt makes mouse events of touches nobody took; they are not the mouse's.
bool isFromTouch(const QMouseEvent& e) {
  const auto* device = e.pointingDevice();
  return e.source() != Qt::MouseEventNotSynthesized ||
         (device && device->type() == QInputDevice::DeviceType::TouchScreen);
}

gestures::PointerKind kindOf(const QPointingDevice* device) {
  if (!device) return gestures::PointerKind::touch;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen: return gestures::PointerKind::touch;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? gestures::PointerKind::invertedStylus
                                                                          : gestures::PointerKind::stylus;
    case QInputDevice::DeviceType::TouchPad: return gestures::PointerKind::trackpad;
    default: return gestures::PointerKind::mouse;
  }
}

bool isTouch(QEvent::Type t) {
  return t == QEvent::TouchBegin || t == QEvent::TouchUpdate || t == QEvent::TouchEnd || t == QEvent::TouchCancel;
}

}  // namespace

// ---- keys

RawKeyFocusScope::RawKeyFocusScope(QWidget* child, std::weak_ptr<FFI> ffi, std::function<void(bool)> onFocusChange)
    : QObject(child), _ffi(std::move(ffi)), _child(child), _onFocusChange(std::move(onFocusChange)) {
  child->setFocusPolicy(Qt::StrongFocus);
  child->installEventFilter(this);
}

void RawKeyFocusScope::watch(QObject* child) { child->installEventFilter(this); }

InputModel* RawKeyFocusScope::model() const { return inputModelOf(_ffi); }

bool RawKeyFocusScope::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      if (watched != _child) return false;
      const bool in = event->type() == QEvent::FocusIn;
      if (!in)
        if (InputModel* m = model()) {
          // Key-ups after the focus went are not seen here: what the peer
          // holds goes up now.
          m->keyboardState.clear();
          m->releasePeerInput();
        }
      if (_onFocusChange) _onFocusChange(in);
      return false;
    }
    case QEvent::ShortcutOverride:
      if (!model()) return false;
      event->accept();  // the key goes to the peer, not to a window shortcut
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      InputModel* m = model();
      if (!m) return false;
      const auto& e = static_cast<const QKeyEvent&>(*event);
      m->setLockModes(lockModesOf(e));
      if (auto record = keyRecordOf(e)) {
        if (record->kind != KeyKind::repeat)
          m->keyboardState.onKey(record->physicalKey, record->logicalKey, record->kind == KeyKind::down);
        syncHeldModifiers(m->keyboardState, e.modifiers(), record->physicalKey);
        m->handleKeyEvent(*record);
      }
      return true;  // handled, whatever the model did: Tab included
    }
    default: return false;
  }
}

// ---- pointer

RawPointerMouseRegion::RawPointerMouseRegion(QWidget* child, std::weak_ptr<FFI> ffi, PointerRegionCallbacks callbacks,
                                             std::optional<QCursor> cursor)
    : QObject(child), _ffi(std::move(ffi)), _child(child), _callbacks(std::move(callbacks)),
      _cursor(std::move(cursor)) {
  child->setMouseTracking(true);
  child->installEventFilter(this);
  applyCursor();
}

void RawPointerMouseRegion::watch(QObject* child) { child->installEventFilter(this); }

InputModel* RawPointerMouseRegion::model() const { return inputModelOf(_ffi); }

// A view-only session, or no cursor given, leaves the cursor to the views
// beneath.
void RawPointerMouseRegion::applyCursor() {
  if (!_cursor || !_child) return;
  auto ffi = _ffi.lock();
  if (ffi && !ffi->ffiModel->viewOnly) {
    _child->setCursor(*_cursor);
  } else {
    _child->unsetCursor();
  }
}

bool RawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event) {
  InputModel* m = model();
  if (m == nullptr || !_child) return false;
  auto windowPos = [this](QPointF global) { return windowPosOf(_ffi, _child, global); };
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      const auto& e = static_cast<const QMouseEvent&>(*event);
      if (isFromTouch(e)) return false;
      const int held = buttonsOf(e.buttons());
      PointerRecord r{.kind = PointerKind::move,
                      .device = PointerDevice::mouse,
                      .position = windowPos(e.globalPosition()),
                      .buttons = held,
                      .localPosition = _child->mapFromGlobal(e.globalPosition())};
      // A second button going down or up while another is held is part of
      // a move, as the model counts buttons.
      if (event->type() == QEvent::MouseMove) {
        if (held == 0) {
          r.kind = PointerKind::hover;
          m->onPointHoverImage(r);
        } else {
          m->onPointMoveImage(r);
        }
      } else if (event->type() == QEvent::MouseButtonRelease) {
        if (held == 0) {
          r.kind = PointerKind::up;
          m->onPointUpImage(r);
        } else {
          m->onPointMoveImage(r);
        }
      } else if (held == buttonsOf(e.button())) {
        if (_callbacks.onPointerDown) _callbacks.onPointerDown(e);
        r.kind = PointerKind::down;
        if (InputModel* now = model()) now->onPointDownImage(r);
      } else {
        m->onPointMoveImage(r);
      }
      return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      // Touches reach the model as touch pointers (it only notes them);
      // their gestures are the touch region's.
      const auto& e = static_cast<const QTouchEvent&>(*event);
      for (const auto& p : e.points()) {
        PointerRecord r{.kind = PointerKind::move,
                        .device = PointerDevice::touch,
                        .position = windowPos(p.globalPosition()),
                        .buttons = 1,
                        .localPosition = _child->mapFromGlobal(p.globalPosition())};
        if (p.state() == QEventPoint::Pressed) {
          r.kind = PointerKind::down;
          m->onPointDownImage(r);
        } else if (p.state() == QEventPoint::Released || event->type() == QEvent::TouchCancel) {
          r.kind = PointerKind::up;
          r.buttons = 0;
          m->onPointUpImage(r);
        } else if (p.state() == QEventPoint::Updated) {
          m->onPointMoveImage(r);
        }
      }
      return false;
    }
    case QEvent::Wheel: {
      const auto& e = static_cast<const QWheelEvent&>(*event);
      // A trackpad's scrolling comes in phases; its momentum is ours to
      // make (the fling), so the platform's is dropped.
      switch (e.phase()) {
        case Qt::ScrollBegin:
          m->onPointerPanZoomStart(PanZoomRecord{windowPos(e.globalPosition()), {}, _pinchScale});
          break;
        case Qt::ScrollUpdate:
          m->onPointerPanZoomUpdate(PanZoomRecord{windowPos(e.globalPosition()), QPointF(e.pixelDelta()), _pinchScale});
          break;
        case Qt::ScrollEnd:
          m->onPointerPanZoomEnd(PanZoomRecord{windowPos(e.globalPosition()), {}, _pinchScale});
          break;
        case Qt::ScrollMomentum: break;
        case Qt::NoScrollPhase:
          // Qt's positive angle is a turn away from the user (scrolling up);
          // the model's delta is the distance scrolled, positive downwards.
          if (!e.angleDelta().isNull()) m->onPointerSignalImage(-QPointF(e.angleDelta()));
          break;
      }
      return true;
    }
    case QEvent::NativeGesture: {
      const auto& e = static_cast<const QNativeGestureEvent&>(*event);
      const PanZoomRecord at{windowPos(e.globalPosition()), {}, _pinchScale};
      switch (e.gestureType()) {
        case Qt::BeginNativeGesture:
          _pinchScale = 1.0;
          m->onPointerPanZoomStart(PanZoomRecord{at.position, {}, 1.0});
          break;
        case Qt::ZoomNativeGesture:
          _pinchScale *= 1.0 + e.value();  // each event carries the change of the scale
          m->onPointerPanZoomUpdate(PanZoomRecord{at.position, {}, _pinchScale});
          break;
        case Qt::EndNativeGesture:
          m->onPointerPanZoomEnd(at);
          _pinchScale = 1.0;
          break;
        default: return false;
      }
      return true;
    }
    case QEvent::Enter:
      if (watched != _child) return false;
      applyCursor();
      if (_callbacks.onEnter) _callbacks.onEnter();
      return false;
    case QEvent::Leave:
      // Where the pointer is now, outside: the last move seen inside may be
      // far from the edge it crossed when it left fast.
      if (watched == _child && _callbacks.onExit) _callbacks.onExit(windowPos(QCursor::pos()));
      return false;
    default: return false;
  }
}

// ---- camera pointer

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(QWidget* child, std::weak_ptr<FFI> ffi,
                                                         PointerRegionCallbacks callbacks)
    : QObject(child), _ffi(std::move(ffi)), _child(child), _callbacks(std::move(callbacks)) {
  child->setMouseTracking(true);
  child->installEventFilter(this);
}

void CameraRawPointerMouseRegion::watch(QObject* child) { child->installEventFilter(this); }

bool CameraRawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event) {
  if (!_child) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto& e = static_cast<const QMouseEvent&>(*event);
      if (isFromTouch(e)) return false;
      if (_callbacks.onPointerDown) _callbacks.onPointerDown(e);
      return true;
    }
    case QEvent::MouseButtonRelease: return !isFromTouch(static_cast<const QMouseEvent&>(*event));
    case QEvent::MouseMove: {
      const auto& e = static_cast<const QMouseEvent&>(*event);
      if (isFromTouch(e)) return false;
      if (e.buttons() == Qt::NoButton) {
        InputModel* m = inputModelOf(_ffi);
        if (!m) return false;
        const QPointF at = windowPosOf(_ffi, _child, e.globalPosition());
        // Above the view (negative) counts as its top row.
        m->handlePointerDevicePos("mouse", true, "", at.x(), std::max(at.y(), 0.0));
      }
      return true;
    }
    case QEvent::Wheel:
    case QEvent::NativeGesture: return true;  // not the camera's
    case QEvent::Enter:
      if (watched == _child && _callbacks.onEnter) _callbacks.onEnter();
      return false;
    case QEvent::Leave:
      if (watched == _child && _callbacks.onExit) _callbacks.onExit(QPointF());
      return false;
    default: return false;
  }
}

// ---- touch

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(QWidget* child, std::weak_ptr<FFI> ffi, bool isCamera)
    : QObject(child), _ffi(std::move(ffi)), _child(child) {
  child->setAttribute(Qt::WA_AcceptTouchEvents);
  child->installEventFilter(this);
  auto session = _ffi.lock();
  if (!session) return;
  std::weak_ptr<FFI> weak = _ffi;
  _ctx = std::make_unique<gestures::GestureContext>(session->engine().scheduler(), [weak](const std::string& line) {
    if (auto f = weak.lock()) f->log(QString::fromStdString(line));
  });
  _handlers = std::make_unique<TouchGestureHandlers>(_ffi, isCamera);
  _tap = std::make_unique<gestures::TapGestureRecognizer>(*_ctx);
  _doubleTap = std::make_unique<gestures::DoubleTapGestureRecognizer>(*_ctx);
  _longPress = std::make_unique<gestures::LongPressGestureRecognizer>(*_ctx);
  _holdTapMove = std::make_unique<gestures::HoldTapMoveGestureRecognizer>(*_ctx);
  _twoFingerTap = std::make_unique<gestures::DoubleFinerTapGestureRecognizer>(*_ctx);
  _custom = std::make_unique<gestures::CustomTouchGestureRecognizer>(*_ctx);
  _handlers->wireTaps(*_tap, *_doubleTap, *_longPress);
  _handlers->wire(*_holdTapMove, *_twoFingerTap, *_custom, session->ffiModel->pi.platform == "Android");
  _dispatcher = std::make_unique<gestures::GestureDispatcher>(*_ctx);
  // The arena's order: the first member still in wins a swept pointer.
  for (gestures::Recognizer* r : std::initializer_list<gestures::Recognizer*>{
           _tap.get(), _doubleTap.get(), _longPress.get(), _holdTapMove.get(), _twoFingerTap.get(), _custom.get()})
    _dispatcher->add(*r);
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  if (_holdTapMove) _holdTapMove->dispose();
  if (_twoFingerTap) _twoFingerTap->dispose();
  if (_doubleTap) _doubleTap->dispose();
}

void RawTouchGestureDetectorRegion::watch(QObject* child) {
  if (auto* w = qobject_cast<QWidget*>(child)) w->setAttribute(Qt::WA_AcceptTouchEvents);
  child->installEventFilter(this);
}

bool RawTouchGestureDetectorRegion::eventFilter(QObject*, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::TabletPress || type == QEvent::TabletMove || type == QEvent::TabletRelease) {
    if (!_dispatcher || !_child) return false;
    return dispatchStylus(static_cast<QTabletEvent&>(*event));
  }
  if (!isTouch(type)) return false;
  if (!_dispatcher || !_child) return false;
  // A trackpad's fingers are the trackpad's: its scrolling and pinches
  // come as wheel and native gesture events.
  if (const auto* device = static_cast<QTouchEvent*>(event)->pointingDevice();
      device && device->type() == QInputDevice::DeviceType::TouchPad)
    return false;
  dispatch(static_cast<QTouchEvent&>(*event));
  event->accept();  // taken: Qt makes no mouse events of it
  return true;
}

void RawTouchGestureDetectorRegion::dispatch(QTouchEvent& event) {
  using Phase = gestures::TouchPoint::Phase;
  if (event.type() == QEvent::TouchCancel) return cancelAll();
  if (event.type() == QEvent::TouchBegin && _down.empty()) {
    // The peer's platform may have arrived since: an "Android" peer gets
    // no three-finger scrolling.
    auto ffi = _ffi.lock();
    if (ffi && _handlers)
      _handlers->wire(*_holdTapMove, *_twoFingerTap, *_custom, ffi->ffiModel->pi.platform == "Android");
  }
  for (const auto& p : event.points()) {
    gestures::TouchPoint t;
    t.pointer = p.id();
    t.global = p.globalPosition();
    t.local = _child->mapFromGlobal(p.globalPosition());
    t.buttons = 1;
    switch (p.state()) {
      case QEventPoint::Pressed: {
        t.phase = Phase::down;
        t.kind = kindOf(event.pointingDevice());
        _down[t.pointer] = {t.global, t.kind};
        if (_handlers) _handlers->onPointerDown(t.kind);
        break;
      }
      case QEventPoint::Updated: {
        auto it = _down.find(t.pointer);
        if (it == _down.end() || it->second.first == t.global) continue;
        t.phase = Phase::move;
        t.kind = it->second.second;
        t.delta = t.global - it->second.first;
        it->second.first = t.global;
        break;
      }
      case QEventPoint::Released: {
        auto node = _down.extract(t.pointer);
        if (node.empty()) continue;
        t.phase = Phase::up;
        t.kind = node.mapped().second;
        break;
      }
      default: continue;  // stationary
    }
    _dispatcher->dispatch(t);
  }
}

// A pen on a tablet is one more pointer while it touches; hovering it is
// left to Qt, whose mouse events of it the pointer region ignores.
bool RawTouchGestureDetectorRegion::dispatchStylus(QTabletEvent& event) {
  using Phase = gestures::TouchPoint::Phase;
  gestures::TouchPoint t;
  t.pointer = kStylusPointer;
  t.global = event.globalPosition();
  t.local = _child->mapFromGlobal(event.globalPosition());
  t.kind = event.pointerType() == QPointingDevice::PointerType::Eraser ? gestures::PointerKind::invertedStylus
                                                                      : gestures::PointerKind::stylus;
  t.buttons = 1;
  auto it = _down.find(t.pointer);
  switch (event.type()) {
    case QEvent::TabletPress:
      if (it != _down.end()) return true;  // a second tip press of the same pen
      t.phase = Phase::down;
      _down[t.pointer] = {t.global, t.kind};
      if (_handlers) _handlers->onPointerDown(t.kind);
      break;
    case QEvent::TabletMove:
      if (it == _down.end()) return false;  // hovering
      if (it->second.first == t.global) return true;
      t.phase = Phase::move;
      t.delta = t.global - it->second.first;
      it->second.first = t.global;
      break;
    default:
      if (it == _down.end()) return false;
      t.phase = Phase::up;
      _down.erase(it);
      break;
  }
  _dispatcher->dispatch(t);
  event.accept();
  return true;
}

// The system took the touches: every pointer still down is cancelled.
void RawTouchGestureDetectorRegion::cancelAll() {
  auto down = std::exchange(_down, {});
  for (const auto& [pointer, last] : down) {
    gestures::TouchPoint t;
    t.phase = gestures::TouchPoint::Phase::cancel;
    t.pointer = pointer;
    t.global = last.first;
    t.local = _child ? _child->mapFromGlobal(last.first) : last.first;
    t.kind = last.second;
    _dispatcher->dispatch(t);
  }
}

// ---- the remote desktop's stack

RemoteInputFilter::RemoteInputFilter(std::weak_ptr<FFI> ffi, QWidget* view, InputRegionsOptions options)
    : QObject(view) {
  const bool camera = options.isCamera;
  // Filters installed later run first: the pointer region sees a touch
  // before the touch region takes it.
  if (options.keyScope) {
    _keys = new RawKeyFocusScope(options.keyScope, ffi, std::move(options.onFocusChange));
  } else if (!camera) {
    _keys = new RawKeyFocusScope(view, ffi, std::move(options.onFocusChange));
  }
  _touch = new RawTouchGestureDetectorRegion(view, ffi, camera);
  PointerRegionCallbacks callbacks = std::move(options.pointer);
  if (!callbacks.onEnter) {
    callbacks.onEnter = [ffi] {
      if (InputModel* m = inputModelOf(ffi)) m->enterOrLeave(true);
    };
  }
  if (!callbacks.onExit) {
    callbacks.onExit = [ffi, camera](QPointF last) {
      InputModel* m = inputModelOf(ffi);
      if (!m) return;
      if (!camera) m->tryMoveEdgeOnExit(last);
      m->enterOrLeave(false);
    };
  }
  if (!callbacks.onPointerDown) {
    QPointer<QWidget> target = options.keyScope ? options.keyScope : view;
    callbacks.onPointerDown = [target](const QMouseEvent&) {
      if (target) target->setFocus(Qt::MouseFocusReason);
    };
  }
  if (camera) {
    _camera = new CameraRawPointerMouseRegion(view, ffi, std::move(callbacks));
  } else {
    _pointer = new RawPointerMouseRegion(view, ffi, std::move(callbacks));
  }
  // Ours: a page installing another capture drops this one whole.
  for (QObject* region : std::initializer_list<QObject*>{_keys, _touch, _pointer, _camera})
    if (region) region->setParent(this);
}

void RemoteInputFilter::watch(QObject* child) {
  if (_keys) _keys->watch(child);
  _touch->watch(child);
  if (_pointer) _pointer->watch(child);
  if (_camera) _camera->watch(child);
}

void RemoteInputFilter::setPointerCallbacks(PointerRegionCallbacks callbacks) {
  if (_pointer) _pointer->setCallbacks(std::move(callbacks));
  else if (_camera) _camera->setCallbacks(std::move(callbacks));
}

}  // namespace ui::common
