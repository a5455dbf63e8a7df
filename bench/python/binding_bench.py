"""Crossing into the library against the same work in plain Python: property
reads against a __slots__ attribute, method calls against a __slots__ method
over a dict, and configuration lookups at 10, 1k and 10k keys. Statements are
timed as they stand (no lambda around them), so the ratio shows the binding's
own cost. Conventions: pairs.py."""
import os
import tempfile
import timeit

import zorv
from pairs import pair

N = int(os.environ.get("ZORV_BENCH_N", "200000"))


class SlotsRecord:
    __slots__ = ("max_bytes", "file_name")

    def __init__(self):
        self.max_bytes = 10485760
        self.file_name = "zorv.log"


class SlotsConfig:
    __slots__ = ("_entries",)

    def __init__(self, entries):
        self._entries = entries

    def get(self, key):
        return self._entries.get(key)


def stmt(code, env):
    timer = timeit.Timer(code, globals=env)
    return lambda n: timer.timeit(n)


def main():
    env = {"record": SlotsRecord(), "log_config": zorv.ZORVLogConfig()}
    env["native"], env["plain"] = zorv.ZORVConfig(), SlotsConfig({"log.level": "info"})
    env["native"].set("log.level", "info")
    print(pair("property_read_int_vs_slots", stmt("log_config.max_bytes", env), stmt("record.max_bytes", env), N))
    print(pair("property_read_str_vs_slots", stmt("log_config.file_name", env), stmt("record.file_name", env), N))
    print(pair("method_call_ZORVConfig.get_vs_slots_method", stmt('native.get("log.level")', env),
               stmt('plain.get("log.level")', env), N))

    # A loaded manager comes from a service context, whose configuration
    # includes the ZORV_ environment: the keys are set there.
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as tmp:
        os.chdir(tmp)
        try:
            for keys in (10, 1000, 10000):
                entries = {f"bench{keys}_{i}": f"value {i}" for i in range(keys)}
                for k, v in entries.items():
                    os.environ["ZORV_" + k.upper()] = v
                manager = zorv.ZORVServiceContext().config()
                for k in entries:
                    del os.environ["ZORV_" + k.upper()]
                env2 = {"manager": manager, "plain": SlotsConfig(entries), "key": f"bench{keys}_{keys // 2}"}
                if manager.get(env2["key"]) != entries[env2["key"]]:
                    raise SystemExit("bench: the manager did not load the keys")
                print(pair(f"ZORVConfigManager.get_{keys}_keys_vs_slots_method", stmt("manager.get(key)", env2),
                           stmt("plain.get(key)", env2), N))
        finally:
            os.chdir(here)


if __name__ == "__main__":
    main()
