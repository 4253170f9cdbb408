#!/usr/bin/env python3
"""Fails when a file of the app includes a header of a layer above its own.

usage: check_layers.py UI_DIR

The layers, lowest first: generated_bridge, base (ui/base: the
timers, the per-peer and per-window states, the engine bindings, the option
and text helpers, the tab controller, the HTTP service and the inter-window
calls; it includes the bridge, which includes nothing of it), models, common
(with utils, which sits beside it), desktop, main. A file may include
headers of its own layer and of the layers below; a layer's folder says its
layer, and no file is excepted. The models reach the widgets above them
through the small interfaces of base/model_ui.h, which the common layer
implements. The engine's headers (engine.h, engine_host.h, hosted_engine.h)
are the window's root object: every layer may include them, their own
includes are held to the layer given below (engine.h to base), and they hold
what is above them by forward declaration only; main.h, main.cpp and
engine.cpp build the shell and belong to main.
"""
import pathlib
import re
import sys

LAYERS = ["generated_bridge", "base", "models", "common", "desktop", "main"]
RANK = {name: i for i, name in enumerate(LAYERS)}

# The files of main (no folder of their own).
FILE_LAYERS = {
    "main.h": "main",
    "main.cpp": "main",
    "engine.cpp": "main",
}
# Included from anywhere; their own includes are held to this layer.
ROOT_HEADERS = {"engine.h": "base", "engine_host.h": "generated_bridge", "hosted_engine.h": "generated_bridge"}
# The first folders under ui/ that set a file's layer, longest first.
FOLDER_LAYERS = {"base": "base", "generated_bridge": "generated_bridge", "models": "models",
                 "common": "common", "utils": "common", "desktop": "desktop"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(relative):
    """The layer of a file (its path under ui/), or None when it has none."""
    text = relative.as_posix()
    if text in FILE_LAYERS:
        return FILE_LAYERS[text]
    if text in ROOT_HEADERS:
        return ROOT_HEADERS[text]
    for folder, layer in FOLDER_LAYERS.items():
        if text.startswith(folder + "/"):
            return layer
    return None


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
