#!/usr/bin/env python3
"""Generates the bridge bindings from bridge_calls.table.

usage: gen_bridge.py TABLE OUTDIR ui|core|probe

ui    writes kelvoran_wire_members.inc, kelvoran_impl_methods.inc and
      kelvoran_impl_gen.cpp (the members of KelvoranWire, the declarations and
      definitions of KelvoranImpl's methods, the call descriptions);
core  writes core_exports_gen.cpp (the stand-in core's "wire_" exports);
probe writes bridge_probe_gen.cpp for the tests: every call made once with
      distinct sample arguments, beside the journal entry it must produce.
Files are rewritten only when their text changes, so builds stay incremental.
"""
import os
import re
import sys

ARG_TYPES = {
    # table type: (C++ parameter, native parameter, converter, core decoder)
    "String": ("std::string_view", "wire_uint_8_list*", "api2wire_String", "take_string"),
    "String?": ("const std::optional<std::string>&", "wire_uint_8_list*", "api2wire_opt_String", "take_opt_string"),
    "Uuid": ("const QUuid&", "wire_uint_8_list*", "api2wire_Uuid", "take_uuid"),
    "Int32List": ("const std::vector<int32_t>&", "wire_int_32_list*", "api2wire_int_32_list", "take_int32_list"),
    "StringList": ("const std::vector<std::string>&", "wire_StringList*", "api2wire_StringList", "take_string_list"),
    "bool": ("bool", "bool", None, None),
    "i32": ("int32_t", "int32_t", None, None),
    "u32": ("uint32_t", "uint32_t", None, None),
    "i64": ("int64_t", "int64_t", None, None),
    "u64": ("uint64_t", "uint64_t", None, None),
    "usize": ("uintptr_t", "uintptr_t", None, None),
}

RESULT_TYPES = {
    # table type: (C++ type, decoder)
    "unit": ("Unit", "wire2api_unit"),
    "bool": ("bool", "wire2api_bool"),
    "i32": ("int64_t", "wire2api_i32"),
    "i64": ("int64_t", "wire2api_i64"),
    "usize": ("int64_t", "wire2api_usize"),
    "f64": ("double", "wire2api_f64"),
    "String": ("std::string", "wire2api_String"),
    "String?": ("std::optional<std::string>", "wire2api_opt_String"),
    "StringList": ("std::vector<std::string>", "wire2api_StringList"),
    "bool?": ("std::optional<bool>", "wire2api_opt_box_autoadd_bool"),
    "i32?": ("std::optional<int64_t>", "wire2api_opt_box_autoadd_i32"),
    "Int32List?": ("std::optional<std::vector<int32_t>>", "wire2api_opt_int_32_list"),
    "CursorShape?": ("std::optional<CursorShape>", "wire2api_opt_box_autoadd_cursor_shape"),
    "EventToUI": ("EventToUI", "wire2api_event_to_ui"),
}

LINE = re.compile(r"^(sync|async|stream)\s+([a-z0-9_]+)(?:/([A-Za-z][A-Za-z0-9]*))?\s+(\S+)\s*(.*)$")
GROUP = re.compile(r"^group\s+([a-z_]+)$")
ARG = re.compile(r"^(\S+)\s+([A-Za-z][A-Za-z0-9]*)\s*(?:=\s*(.+))?$")


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


class Call:
    def __init__(self, kind, name, method, result, args, group):
        self.kind, self.name, self.result, self.args, self.group = kind, name, result, args, group
        self.method = method or camel(name)

    @property
    def symbol(self):
        return "wire_" + self.name


def fail(where, message):
    sys.exit(f"{where}: {message}")


def parse(path):
    calls, seen, methods, group = [], set(), set(), ""
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{number}"
            g = GROUP.match(line)
            if g:
                group = g.group(1)
                continue
            m = LINE.match(line)
            if not m:
                fail(where, "expected: kind name[/method] result [arguments]")
            kind, name, method, result, rest = m.groups()
            if method is not None and method == camel(name):
                fail(where, f"method name {method} is the rule's own; leave it out")
            if result not in RESULT_TYPES:
                fail(where, f"unknown result type {result}")
            if kind == "stream" and result == "unit":
                fail(where, "a stream needs an item type")
            if name in seen:
                fail(where, f"call {name} listed twice")
            seen.add(name)
            if (method or camel(name)) in methods:
                fail(where, f"method {method or camel(name)} listed twice")
            methods.add(method or camel(name))
            args = []
            for part in filter(None, (p.strip() for p in rest.split(","))):
                a = ARG.match(part)
                if not a or a.group(1) not in ARG_TYPES:
                    fail(where, f"bad argument '{part}'")
                args.append((a.group(1), a.group(2), a.group(3)))
            if len({n for _, n, _ in args}) != len(args):
                fail(where, "an argument name repeats")
            calls.append(Call(kind, name, method, result, args, group))
    return calls


def write(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


HEADER = "// Generated by gen_bridge.py from bridge_calls.table; do not edit.\n"


def native_params(call):
    params = ["int64_t port"] if call.kind != "sync" else []
    params += [f"{ARG_TYPES[t][1]} {n}" for t, n, _ in call.args]
    return params


def fn_type(call):
    ret = "WireSyncReturn" if call.kind == "sync" else "void"
    return f"{ret} (*)({', '.join(native_params(call))})"


def ui_wire_members(calls):
    out = [HEADER]
    for c in calls:
        out.append(f"  using {c.symbol}_fn = {fn_type(c)};\n")
        out.append(f"  {c.symbol}_fn _{c.symbol}Ptr = nullptr;\n")
        out.append(f"  {c.symbol}_fn _{c.symbol}() {{ return bind(_{c.symbol}Ptr, \"{c.symbol}\"); }}\n")
    return "".join(out)


def method_params(call):
    return ", ".join(f"{ARG_TYPES[t][0]} {n}" for t, n, const in call.args if const is None)


def method_return(call):
    cpp = RESULT_TYPES[call.result][0]
    if call.kind == "sync":
        return "void" if call.result == "unit" else cpp
    if call.kind == "async":
        return f"BridgeFuture<{cpp}>"
    return f"BridgeStream<{cpp}>"


def ui_impl_methods(calls):
    out = [HEADER]
    for c in calls:
        out.append(f"  {method_return(c)} {c.method}({method_params(c)});\n")
    return "".join(out)


def converted(call):
    """Lines converting each argument, in wire order, and the native names."""
    lines, names = [], []
    for t, n, const in call.args:
        conv = ARG_TYPES[t][2]
        value = n if const is None else (const if t not in ("String", "String?") else f"std::string({const})")
        if const is not None and t == "String":
            value = f"std::string_view({const})"  # a constant: no string made per call
        if const is not None and t not in ("String", "String?"):
            value = f"{ARG_TYPES[t][1]}({const})"
        if conv:
            lines.append(f"    auto w_{n} = _platform.{conv}({value});\n")
        else:
            lines.append(f"    auto w_{n} = {value};\n")
        names.append(f"w_{n}")
    return lines, names


def signature(call):
    return ", ".join(f"{t} {n}" + (f" = {const}" if const is not None else "") for t, n, const in call.args)


def ui_impl_cpp(calls):
    out = [HEADER, '#include "generated_bridge/kelvoran_impl.h"\n\n',
           "namespace ui::bridge {\n\nnamespace {\n"]
    # Constant data only: libapp keeps no writable globals.
    for c in calls:
        names = ", ".join(f'"{n}"' for _, n, _ in c.args)
        if c.args:
            out.append(f"constexpr std::string_view k_{c.name}_args[] = {{{names}}};\n")
            out.append(f'constexpr BridgeCallMeta k_{c.name}_meta{{"{c.name}", k_{c.name}_args}};\n')
        else:
            out.append(f'constexpr BridgeCallMeta k_{c.name}_meta{{"{c.name}", {{}}}};\n')
    out.append("constexpr BridgeCallInfo k_calls[] = {\n")
    for c in calls:
        out.append(f'    {{"{c.name}", "{c.method}", "{c.kind}", "{c.result}", "{c.group}", R"({signature(c)})"}},\n')
    out.append("};\n")
    out.append("}  // namespace\n\n")
    out.append("std::span<const BridgeCallInfo> bridgeCalls() { return k_calls; }\n\n")
    for c in calls:
        cpp, decoder = RESULT_TYPES[c.result]
        lines, names = converted(c)
        out.append(f"{method_return(c)} KelvoranImpl::{c.method}({method_params(c)}) {{\n")
        if c.kind == "sync":
            ret = "" if c.result == "unit" else "return "
            out.append(f"  {ret}_platform.executeSync<{cpp}>(k_{c.name}_meta, [&]() -> WireSyncReturn {{\n")
            out.append(f"    auto fn = _platform.wire()._{c.symbol}();\n")
            out.extend(lines)
            out.append(f"    return fn({', '.join(names)});\n")
            out.append(f"  }}, &{decoder});\n")
        else:
            # Bind first: a missing symbol allocates nothing.
            runner = "executeNormal" if c.kind == "async" else "executeStream"
            if c.kind == "async":
                out.append(f"  auto fn = _platform.wire()._{c.symbol}();\n")
                out.extend(l[2:] for l in lines)
                captures = ", ".join(["fn"] + names)
                args = ", ".join(["port"] + names)
                out.append(f"  return _platform.{runner}<{cpp}>(k_{c.name}_meta, [{captures}](int64_t port) {{ fn({args}); }}, &{decoder});\n")
            else:
                out.append(f"  return _platform.{runner}<{cpp}>(k_{c.name}_meta, [&]() -> StreamStart {{\n")
                out.append(f"    auto fn = _platform.wire()._{c.symbol}();\n")
                out.extend(lines)
                captures = ", ".join(["fn"] + names)
                args = ", ".join(["port"] + names)
                out.append(f"    return [{captures}](int64_t port) {{ fn({args}); }};\n")
                out.append(f"  }}, &{decoder});\n")
        out.append("}\n\n")
    out.append("}  // namespace ui::bridge\n")
    return "".join(out)


# Made with every frame: the stand-in core answers them without JSON.
FRAME_CALLS = {"session_get_rgba_size", "session_next_rgba"}


def is_frame_call(c):
    return c.name in FRAME_CALLS and c.kind == "sync" and [(t, n) for t, n, _ in c.args] == [("Uuid", "sessionId"), ("usize", "display")]


# Async calls of one string "key" that the global option store alone answers.
KEY_CALLS = {"main_get_option"}


def is_key_call(c):
    return c.name in KEY_CALLS and c.kind == "async" and [(t, n) for t, n, _ in c.args] == [("String", "key")]


def core_exports(calls):
    out = [HEADER, '#include "core_exports.h"\n\n',
           "using namespace stand_in::core;\n\n",
           "namespace stand_in::core {\n\nconst std::vector<CallInfo>& call_table() {\n",
           "  static const auto* table = new std::vector<CallInfo>{\n"]
    for c in calls:
        out.append(f'      {{"{c.name}", CallKind::{c.kind.capitalize()}, "{c.result}"}},\n')
    out.append("  };\n  return *table;\n}\n\n}  // namespace stand_in::core\n\nextern \"C\" {\n\n")
    for c in calls:
        ret = "WireSyncReturn" if c.kind == "sync" else "void"
        out.append(f"QEXA_CORE_EXPORT {ret} {c.symbol}({', '.join(native_params(c))}) {{\n")
        out.append("  const CoreCall inCore;\n")
        if is_frame_call(c):
            out.append(f'  return answer_frame_sync("{c.name}", "{c.result}", sessionId, display);\n}}\n\n')
            continue
        if is_key_call(c):
            out.append(f'  answer_key_async("{c.name}", "{c.result}", port, key);\n}}\n\n')
            continue
        if c.kind == "async" and not c.args:
            out.append(f'  answer_async("{c.name}", "{c.result}", port, noArgs());\n}}\n\n')
            continue
        out.append("  Args args = Args::object();\n")
        for t, n, _ in c.args:
            take = ARG_TYPES[t][3]
            value = f"{take}({n})" if take else n
            out.append(f'  args["{n}"] = {value};\n')
        if c.kind == "sync":
            out.append(f'  return answer_sync("{c.name}", "{c.result}", std::move(args));\n')
        elif c.kind == "async":
            out.append(f'  answer_async("{c.name}", "{c.result}", port, std::move(args));\n')
        else:
            out.append(f'  open_stream("{c.name}", "{c.result}", port, std::move(args));\n')
        out.append("}\n\n")
    out.append("}  // extern \"C\"\n")
    return "".join(out)


PROBE_UUID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"


def probe_value(t, n, i):
    """A sample argument: its C++ expression and the value the journal shows."""
    if t == "Uuid":
        return f'QUuid("{{{PROBE_UUID}}}")', PROBE_UUID
    if t == "String":
        return f'std::string("{n}-{i}-\\xc3\\xa9")', f"{n}-{i}-\u00e9"
    if t == "String?":
        if i % 2:
            return "std::optional<std::string>()", None
        return f'std::optional<std::string>("{n}-{i}")', f"{n}-{i}"
    if t == "Int32List":
        return f"std::vector<int32_t>{{-7, {i}, 2147483647}}", [-7, i, 2147483647]
    if t == "StringList":
        return f'std::vector<std::string>{{"", "{n}-{i}", "\\xc3\\xa9"}}', ["", f"{n}-{i}", "\u00e9"]
    if t == "bool":
        return ("true", True) if i % 2 == 0 else ("false", False)
    if t == "i32":
        return f"int32_t({-2000000000 - i})", -2000000000 - i
    if t == "u32":
        return f"uint32_t({4000000000 + i}u)", 4000000000 + i
    if t == "i64":
        return f"int64_t({-(1 << 40) - i}LL)", -(1 << 40) - i
    return f"{ARG_TYPES[t][0]}({(1 << 40) + i}ULL)", (1 << 40) + i


def constant_value(t, const):
    import json
    if t in ("String", "String?"):
        return json.loads(const)
    if t == "bool":
        return const == "true"
    return int(const)


def probe_cpp(calls):
    import json
    out = [HEADER, '#include "bridge_probe.h"\n\n', "namespace bridge_probe {\n\n",
           "using namespace ui::bridge;\n\n", "std::vector<ProbeCall> probeCalls() {\n",
           "  std::vector<ProbeCall> calls;\n"]
    for c in calls:
        exprs, expected = [], {}
        for i, (t, n, const) in enumerate(c.args):
            if const is None:
                e, v = probe_value(t, n, i)
                exprs.append(e)
            else:
                v = constant_value(t, const)
            expected[n] = v
        call = f"impl.{c.method}({', '.join(exprs)})"
        out.append(f'  calls.push_back({{"{c.name}", "{c.group}", "{c.kind}", R"json({json.dumps(expected)})json",\n')
        out.append("      [](KelvoranImpl& impl) -> ProbePoll {\n")
        if c.kind == "sync":
            out.append(f"        try {{\n          (void){call};\n          return [] {{ return std::optional<std::string>(\"\"); }};\n")
            out.append("        } catch (const std::exception& e) {\n")
            out.append("          return [text = std::string(e.what())] { return std::optional<std::string>(text); };\n        }\n")
        elif c.kind == "async":
            out.append(f"        auto f = {call};\n")
            out.append("        return [f]() -> std::optional<std::string> {\n")
            out.append("          if (!f.isDone()) return std::nullopt;\n")
            out.append('          return f.hasError() ? errorText(f.error()) : std::string();\n        };\n')
        else:
            out.append("        auto error = std::make_shared<std::string>();\n")
            out.append(f"        auto sub = std::make_shared<StreamSubscription>({call}.listen(\n")
            out.append("            [](auto&&) {}, [error](std::exception_ptr e) { *error = errorText(e); }));\n")
            out.append("        return [sub, error]() -> std::optional<std::string> { return *error; };\n")
        out.append("      }});\n")
    out.append("  return calls;\n}\n\n}  // namespace bridge_probe\n")
    return "".join(out)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("ui", "core", "probe"):
        sys.exit(__doc__)
    table, outdir, mode = sys.argv[1:]
    calls = parse(table)
    os.makedirs(outdir, exist_ok=True)
    if mode == "ui":
        write(os.path.join(outdir, "kelvoran_wire_members.inc"), ui_wire_members(calls))
        write(os.path.join(outdir, "kelvoran_impl_methods.inc"), ui_impl_methods(calls))
        write(os.path.join(outdir, "kelvoran_impl_gen.cpp"), ui_impl_cpp(calls))
    elif mode == "core":
        write(os.path.join(outdir, "core_exports_gen.cpp"), core_exports(calls))
    else:
        write(os.path.join(outdir, "bridge_probe_gen.cpp"), probe_cpp(calls))


if __name__ == "__main__":
    main()
