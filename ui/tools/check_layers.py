#!/usr/bin/env python3
"""Fails when a file of the app includes a header of a layer above its own,
when a header of one layer is defined in another layer's file, when two
layers hold files of the same name, and when a file of the app has no layer.

usage: check_layers.py UI_DIR

The layers, lowest first: generated_bridge, base (ui/base: the window's
engine, the timers, the per-peer and per-window states, the engine
bindings, the option and text helpers, the tab controller, the HTTP service
and the inter-window calls; it includes the bridge, which includes nothing
of it), models, common (with utils, which sits beside it), desktop, main. A
file may include headers of its own layer and of the layers below; a
layer's folder says its layer, and no file is excepted. The models reach
the widgets above them through the small interfaces of base/model_ui.h,
which the common layer implements. The root of ui/ holds the files of main
(main.h and main.cpp, the shell; app_engine.h and app_engine.cpp, the
engine that builds it and the entry points the host resolves) and the two
headers the host compiles against (engine_host.h, hosted_engine.h): every
layer may include those two, and their own includes are held to the bridge.
Any other file there has no layer and is reported.

A header's functions are defined in its own layer: a source file whose own
header (the one of the same name it includes) lies in another layer, or
that defines members of a class declared only in another layer's headers,
is reported. What needs a widget becomes an interface that the upper layer
implements under a name of its own (`*_impl`, or the widget's own file),
never in a file named like the header: two layers never hold files of the
same name, so that a name says which one a reader wants.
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
    "app_engine.h": "main",
    "app_engine.cpp": "main",
}
# The host's interface: included from anywhere; their own includes are held to this layer.
ROOT_HEADERS = {"engine_host.h": "generated_bridge", "hosted_engine.h": "generated_bridge"}
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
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
    host's interface, which every layer may include."""
    path = pathlib.PurePosixPath(include)
    if path.as_posix() in ROOT_HEADERS:
        return None
    if not (ui_dir / path).is_file():
        return None
    return layer_of(path)


# A class or struct declared with a body or a base list (not a forward
# declaration), at the start of a line.
CLASS = re.compile(r"^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Z]\w*)\b(?:\s+final)?\s*[:{]", re.MULTILINE)
# An out-of-class member definition at the start of a line: the class's
# name (CamelCase, unlike the namespaces) before "::member(".
MEMBER = re.compile(r"^(?![\s#/}])[^;\n]*?\b([A-Z]\w*)::~?[A-Za-z_]\w*\s*\(", re.MULTILINE)


def app_files(ui_dir):
    """(path under ui/, layer, text) of every file of the app's layers."""
    for file in sorted(ui_dir.rglob("*")):
        if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
            continue
        relative = file.relative_to(ui_dir)
        own = layer_of(relative)
        if own is not None:
            yield relative, own, file.read_text(errors="replace")


def unlayered_files(ui_dir):
    """The app's files at the root of ui/ that no layer holds."""
    return sorted(file.name for file in ui_dir.iterdir()
                  if file.suffix in SOURCE_SUFFIXES and file.is_file() and layer_of(pathlib.PurePosixPath(file.name)) is None)


def violations(ui_dir):
    found = [f"{name} has no layer: move it into a layer's folder" for name in unlayered_files(ui_dir)]
    files = list(app_files(ui_dir))
    # The layers whose headers declare each class.
    declared = {}
    for relative, own, text in files:
        if relative.suffix == ".h":
            for name in CLASS.findall(text):
                declared.setdefault(name, set()).add(own)
    stems = {}
    for relative, own, text in files:
        stems.setdefault(relative.stem, {}).setdefault(own, []).append(relative.as_posix())
        includes = INCLUDE.findall(text)
        for include in includes:
            target = included_layer(include, ui_dir)
            if target is not None and RANK[target] > RANK[own]:
                found.append(f"{relative.as_posix()} ({own}) includes {include} ({target})")
        if relative.suffix != ".cpp":
            continue
        for include in includes:
            header = pathlib.PurePosixPath(include)
            target = included_layer(include, ui_dir)
            if header.stem == relative.stem and target is not None and target != own:
                found.append(f"{relative.as_posix()} ({own}) defines its header {include} ({target})")
        for name in sorted(set(MEMBER.findall(text))):
            layers = declared.get(name, set())
            if layers and own not in layers:
                others = ", ".join(sorted(layers))
                found.append(f"{relative.as_posix()} ({own}) defines members of {name}, declared in {others}")
    for stem, by_layer in sorted(stems.items()):
        if len(by_layer) > 1:
            names = ", ".join(f"{path} ({layer})" for layer in sorted(by_layer, key=RANK.get)
                              for path in by_layer[layer])
            found.append(f"files named {stem} in two layers: {names}")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = violations(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} fault(s) of the layers", file=sys.stderr)
        return 1
    print("every include points down or sideways, every header is defined in its own layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
