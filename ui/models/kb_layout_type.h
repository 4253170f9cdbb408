// The local keyboard's layout type ("ISO" or "Not ISO"): the window's
// observable copy of what the core stores, and the local platform for which
// a peer asks for it (none on this host).
#pragma once

#include <memory>

#include <QString>

#include "base/state_model.h"

namespace ui {

class Engine;

inline constexpr const char* kKbLayoutIso = "ISO";
inline constexpr const char* kKbLayoutNotIso = "Not ISO";

// The window's layout type, empty until read from the core.
std::shared_ptr<Observable<QString>> kbLayoutType(Engine& engine);
// The local platform a layout-type choice applies to for a peer of that
// platform; empty for every peer on a Mac host, so none is ever asked for.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);

}  // namespace ui
