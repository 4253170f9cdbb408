"""Method names the bridge generator derives from snake-case call names."""
import sys
import types

gen = types.ModuleType("gen_bridge")
with open(sys.argv[1], encoding="utf-8") as source:
    exec(compile(source.read(), sys.argv[1], "exec"), gen.__dict__)
cases = {
    "session_send_2fa": "sessionSend2Fa",
    "session_send2fa": "sessionSend2Fa",
    "main_has_valid_2fa_sync": "mainHasValid2FaSync",
    "main_verify_2fa": "mainVerify2Fa",
    "session_get_rgba_size": "sessionGetRgbaSize",
    "translate": "translate",
    "session_switch_display_3": "sessionSwitchDisplay3",
}
bad = [(n, gen.Call("sync", n, "unit", []).method, want) for n, want in cases.items()
       if gen.Call("sync", n, "unit", []).method != want]
for name, got, want in bad:
    print(f"{name}: got {got}, want {want}")
sys.exit(1 if bad else 0)
