// The working core the stand-in plays for a user's run of the host: this
// installation's identity from its configuration files, a one-time password
// by the temporary-password rules, a reachable rendezvous server, the input
// source that takes keys from the UI, the keyboard shortcuts matched on the
// keys it receives, and a peer that answers resolution changes, recording
// and voice calls. Off (the plain in-memory core) until the host turns it
// on, and again after reset().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace stand_in::core {

struct LiveSettings {
  bool on = false;
  bool offline = false;  // the rendezvous server cannot be reached
};
void setLiveSettings(LiveSettings settings);
LiveSettings liveSettings();

// How the working core puts the local pointer somewhere on the screen
// ("main_set_cursor_position", global coordinates; relative mouse mode
// re-centres it): the host hands its own way in. None: the call fails.
void setCursorMover(std::function<bool(int32_t x, int32_t y)> move);

// Keeps the peers' memory (recent peers, their options and session
// settings) in files of the core's own in the user's preferences folder.
void usePreferencesFolder();

// The session defaults of the option defaults, as user defaults that are
// not set yet: adaptive view, automatic scroll, balanced quality, codec auto.
void useSessionDefaults();

// The peer's platform in "peer_info" ("Linux", "Mac OS", "Windows", "Android").
void setPeerPlatform(std::string platform);
std::string peerPlatform();
bool isPeerPlatform(const std::string& name);

// The language table answers "translate" (also with QEXA_ENGLISH_TEXTS=1).
void setEnglishTexts(bool on);
bool englishTextsOn();

// The bindings the core offers as defaults, a JSON array of
// {"action", "mods", "key"}.
std::string defaultKeyboardShortcuts();
// The action bound to a key (its HID usage, low 16 bits, page 7) with the
// modifiers held ("primary", "ctrl", "alt", "shift"), in the local option
// "keyboard-shortcuts" while it is enabled and not passing keys through;
// empty when none.
std::string boundAction(const std::string& shortcutsJson, int usbHid, bool primary, bool ctrl, bool alt, bool shift);

// Makes one-time passwords by the options' rules: 6, 8 or 10 characters,
// digits only with "allow-numeric-one-time-password".
std::string newTemporaryPassword();

}  // namespace stand_in::core
