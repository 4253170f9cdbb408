#include "generated_bridge/kelvoran_impl.h"

namespace ui::bridge {

KelvoranImpl::KelvoranImpl(BridgeEngineContext& context, SymbolLookup lookup)
    : _platform(context, std::move(lookup), "KelvoranImpl") {
  _platform.wire()._store_ui_post_object()(&PortRouter::post);
}

}  // namespace ui::bridge
