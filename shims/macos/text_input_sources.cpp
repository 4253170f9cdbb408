#include "text_input_sources.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "cf_object.h"

namespace dt = macos_shims::detail;

struct TISInputSourceOpaque : dt::CFObject {
  TISInputSourceOpaque() : CFObject(dt::CFKind::InputSource) {}
  ~TISInputSourceOpaque() override {
    if (id) CFRelease(id);
    if (layout) CFRelease(layout);
  }
  CFStringRef id = nullptr;
  CFDataRef layout = nullptr;
};

namespace {

struct State {
  std::mutex mutex;
  std::array<TISInputSourceRef, 3> current{};
  uint8_t keyboard_type = 40;
  std::atomic<uint64_t> translations{0};
};

State& state() {
  static auto* s = new State;
  return *s;
}

TISInputSourceRef copy_current(macos_shims::tis::Current which) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  TISInputSourceRef source = s.current[static_cast<size_t>(which)];
  if (source) CFRetain(source);
  return source;
}

constexpr std::string_view LAYOUT_MAGIC = "QKL1";

// Layout bytes: "QKL1", then records. 'K' code:u8 state:u16 n:u8 units:u16[n]
// gives units; 'D' code:u8 state:u16 n:u8 units:u16[n] is a dead key moving
// to state whose terminator is units. Little endian.
struct Entry {
  uint8_t tag;
  uint8_t code;
  uint16_t state;
  std::u16string units;
};

bool parse(const uint8_t* p, size_t n, std::vector<Entry>& out) {
  if (n < LAYOUT_MAGIC.size() || std::memcmp(p, LAYOUT_MAGIC.data(), LAYOUT_MAGIC.size()) != 0) return false;
  size_t i = LAYOUT_MAGIC.size();
  while (i < n) {
    if (n - i < 5) return false;
    Entry e{p[i], p[i + 1], static_cast<uint16_t>(p[i + 2] | p[i + 3] << 8), {}};
    const size_t count = p[i + 4];
    i += 5;
    if ((e.tag != 'K' && e.tag != 'D') || (e.tag == 'D' && e.state == 0) || (n - i) / 2 < count) return false;
    for (size_t k = 0; k < count; ++k, i += 2) e.units.push_back(static_cast<char16_t>(p[i] | p[i + 1] << 8));
    out.push_back(std::move(e));
  }
  return true;
}

// The output of `code` after the dead key of `state` (0: none).
const Entry* output_of(const std::vector<Entry>& entries, uint16_t code, uint16_t state) {
  for (const auto& e : entries) {
    if (e.tag == 'K' && e.code == code && e.state == state) return &e;
  }
  return nullptr;
}

const Entry* dead_key_at(const std::vector<Entry>& entries, uint16_t code) {
  for (const auto& e : entries) {
    if (e.tag == 'D' && e.code == code) return &e;
  }
  return nullptr;
}

const Entry* dead_key_of_state(const std::vector<Entry>& entries, uint32_t state) {
  for (const auto& e : entries) {
    if (e.tag == 'D' && e.state == state) return &e;
  }
  return nullptr;
}

void append(std::vector<uint8_t>& bytes, uint8_t tag, uint8_t code, uint16_t st,
            const std::u16string& text) {
  bytes.insert(bytes.end(), {tag, code, static_cast<uint8_t>(st & 0xFF), static_cast<uint8_t>(st >> 8),
                             static_cast<uint8_t>(text.size())});
  for (char16_t u : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
}

}  // namespace

extern "C" {

const CFStringRef kTISPropertyInputSourceID = CFStringCreateWithCString(nullptr, "TISPropertyInputSourceID", kCFStringEncodingUTF8);
const CFStringRef kTISPropertyUnicodeKeyLayoutData =
    CFStringCreateWithCString(nullptr, "TISPropertyUnicodeKeyLayoutData", kCFStringEncodingUTF8);

TISInputSourceRef TISCopyCurrentKeyboardInputSource() { return copy_current(macos_shims::tis::Current::Keyboard); }

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource() {
  return copy_current(macos_shims::tis::Current::KeyboardLayout);
}

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource() {
  return copy_current(macos_shims::tis::Current::AsciiCapableKeyboardLayout);
}

void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef key) {
  auto* s = dt::object<TISInputSourceOpaque>(source, dt::CFKind::InputSource);
  if (key == kTISPropertyInputSourceID) return const_cast<CFStringOpaque*>(s->id);
  if (key == kTISPropertyUnicodeKeyLayoutData) return const_cast<CFDataOpaque*>(s->layout);
  return nullptr;
}

uint8_t LMGetKbdType() {
  std::lock_guard lock(state().mutex);
  return state().keyboard_type;
}

OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, uint16_t key_code, uint16_t key_action, uint32_t,
                        uint32_t, OptionBits options, uint32_t* dead_key_state, UniCharCount max_length,
                        UniCharCount* actual_length, UniChar text[]) {
  state().translations.fetch_add(1, std::memory_order_relaxed);
  const auto* bytes = reinterpret_cast<const uint8_t*>(layout);
  size_t length = 0;
  std::vector<Entry> entries;
  if (!layout || !dead_key_state || !actual_length || key_action > kUCKeyActionDisplay ||
      !dt::data_length(bytes, length) || !parse(bytes, length, entries)) {
    return paramErr;
  }
  std::u16string out;
  if (key_action != kUCKeyActionUp) {
    const uint32_t pending = *dead_key_state;
    if (pending == 0) {
      if (const Entry* dead = dead_key_at(entries, key_code)) {
        if (options & kUCKeyTranslateNoDeadKeysMask) out = dead->units;
        else *dead_key_state = dead->state;
      } else if (const Entry* plain = output_of(entries, key_code, 0)) {
        out = plain->units;
      }
    } else {
      *dead_key_state = 0;
      if (const Entry* composed = pending <= 0xFFFF ? output_of(entries, key_code, static_cast<uint16_t>(pending)) : nullptr) {
        out = composed->units;
      } else {
        if (const Entry* dead = dead_key_of_state(entries, pending)) out = dead->units;
        if (const Entry* own = dead_key_at(entries, key_code)) out += own->units;
        else if (const Entry* plain = output_of(entries, key_code, 0)) out += plain->units;
      }
    }
  }
  if (out.size() > max_length) {
    *actual_length = 0;
    return kUCOutputBufferTooSmall;
  }
  if (!out.empty()) {
    if (!text) return paramErr;
    std::memcpy(text, out.data(), out.size() * sizeof(UniChar));
  }
  *actual_length = out.size();
  return noErr;
}

}  // extern "C"

namespace macos_shims::tis {

LayoutBuilder::LayoutBuilder() : bytes_(LAYOUT_MAGIC.begin(), LAYOUT_MAGIC.end()) {}

LayoutBuilder& LayoutBuilder::key(uint8_t code, std::u16string text, uint16_t st) {
  append(bytes_, 'K', code, st, text);
  return *this;
}

LayoutBuilder& LayoutBuilder::dead_key(uint8_t code, uint16_t st, std::u16string terminator) {
  append(bytes_, 'D', code, st, terminator);
  return *this;
}

TISInputSourceRef create_input_source(std::optional<std::u16string> id, std::optional<std::vector<uint8_t>> layout) {
  auto* s = new TISInputSourceOpaque;
  if (id) s->id = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(id->data()), static_cast<CFIndex>(id->size()));
  if (layout) s->layout = CFDataCreate(nullptr, layout->data(), static_cast<CFIndex>(layout->size()));
  return s;
}

void set_current(Current which, TISInputSourceRef source) {
  if (source) CFRetain(source);
  TISInputSourceRef old;
  {
    std::lock_guard lock(state().mutex);
    old = std::exchange(state().current[static_cast<size_t>(which)], source);
  }
  if (old) CFRelease(old);
}

void clear_current() {
  for (auto which : {Current::Keyboard, Current::KeyboardLayout, Current::AsciiCapableKeyboardLayout}) {
    set_current(which, nullptr);
  }
}

void set_keyboard_type(uint8_t type) {
  std::lock_guard lock(state().mutex);
  state().keyboard_type = type;
}

uint64_t translate_calls() { return state().translations.load(std::memory_order_relaxed); }

}  // namespace macos_shims::tis
