#!/usr/bin/env python3
"""Fails when a file of the app includes a header of a layer above its own.

usage: check_layers.py UI_DIR

The layers, lowest first: generated_bridge, models, common (with utils, which
sits beside it), desktop, main. A file may include headers of its own layer
and of the layers below. The engine's headers (engine.h, engine_host.h,
hosted_engine.h) are the window's root object: every layer may include them,
and they hold what is above them by forward declaration only; engine.cpp
builds the shell and belongs to main.
"""
import pathlib
import re
import sys

LAYERS = ["generated_bridge", "models", "common", "desktop", "main"]
RANK = {name: i for i, name in enumerate(LAYERS)}

# Files whose layer is not their folder's, by their path under ui/. The
# session object (models/model: FFI and FfiModel) owns the session's dialog
# manager, timers and per-peer states and makes inter-window calls, all of
# the common layer, so it sits there; so do the terminal model's source
# (it waits on the window's timers and dismisses the session's dialogs),
# the server model (its clients' tab controller, the login dialogs) and the
# chat model that reads it, the session's prompts (its dialogs), the
# quality monitor's source (the common refresh of the video) and the file
# model (its overwrite, removal and rename dialogs, the window's timers); the
# other models stay below common.
FILE_LAYERS = {
    "consts.h": "models",
    "models/model.h": "common",
    "models/model.cpp": "common",
    "models/terminal_model.cpp": "common",
    "models/server_model.h": "common",
    "models/server_model.cpp": "common",
    "models/chat_model.cpp": "common",
    "models/canvas_model.cpp": "common",
    "models/input_model.cpp": "common",
    "models/cursor_model.cpp": "common",
    "models/image_model.cpp": "common",
    "models/texture_model.cpp": "common",
    "models/model_prompts.cpp": "common",
    "models/quality_monitor_model.cpp": "common",
    "models/cm_file_model.cpp": "common",
    "models/file_model.h": "common",
    "models/file_model.cpp": "common",
    "models/file_controller.cpp": "common",
    "models/shortcut_model.cpp": "common",
    "models/input_model_shortcuts.cpp": "common",
    "models/shortcut_session_actions.cpp": "common",
    "models/ab_model.cpp": "common",
    "models/relative_mouse_model.cpp": "common",
    "models/input_model_relative.cpp": "common",
    "models/input_model_touch.cpp": "common",
    "models/input_model_trackpad.cpp": "common",
    "models/input_model_windows.cpp": "common",
    "models/cursor_model_touch.cpp": "common",
    "main.h": "main",
    "main.cpp": "main",
    "engine.cpp": "main",
}
# Included from anywhere; their own includes are held to this layer.
ROOT_HEADERS = {"engine.h": "common", "engine_host.h": "generated_bridge", "hosted_engine.h": "generated_bridge"}
FOLDER_LAYERS = {"generated_bridge": "generated_bridge", "models": "models", "common": "common",
                 "utils": "common", "desktop": "desktop"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(relative):
    """The layer of a file (its path under ui/), or None when it has none."""
    text = relative.as_posix()
    if text in FILE_LAYERS:
        return FILE_LAYERS[text]
    if text in ROOT_HEADERS:
        return ROOT_HEADERS[text]
    return FOLDER_LAYERS.get(relative.parts[0]) if len(relative.parts) > 1 else None


def included_layer(include, ui_dir):
    """The layer of an included header, None for headers outside the app's
    layers (generated sources, the host's, other libraries') and for the
    engine's root headers, which every layer may include."""
    path = pathlib.PurePosixPath(include)
    if path.as_posix() in ROOT_HEADERS:
        return None
    if not (ui_dir / path).is_file():
        return None
    return layer_of(path)


def violations(ui_dir):
    found = []
    for file in sorted(ui_dir.rglob("*")):
        if file.suffix not in (".h", ".cpp", ".inc") or not file.is_file():
            continue
        relative = file.relative_to(ui_dir)
        own = layer_of(relative)
        if own is None:
            continue
        for include in INCLUDE.findall(file.read_text(errors="replace")):
            target = included_layer(include, ui_dir)
            if target is not None and RANK[target] > RANK[own]:
                found.append(f"{relative.as_posix()} ({own}) includes {include} ({target})")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = violations(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) reach a higher layer", file=sys.stderr)
        return 1
    print("every include points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
