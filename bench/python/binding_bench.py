"""Cost of crossing into the library, against the same work in pure Python.

Run with the built module on PYTHONPATH:
    PYTHONPATH=<build>/lib /usr/bin/python3 bench/python/binding_bench.py
"""
import subprocess
import sys
import timeit

import zorv


class SlotsConfig:
    __slots__ = ("_entries",)

    def __init__(self):
        self._entries = {}

    def get(self, key):
        return self._entries.get(key)

    def set(self, key, value):
        self._entries[key] = value


class SlotsRecord:
    __slots__ = ("max_bytes",)

    def __init__(self):
        self.max_bytes = 10485760


def best(stmt, number=200_000, repeat=5):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number * 1e9


def main():
    native, plain = zorv.ZORVConfig(), SlotsConfig()
    native.set("log.level", "info")
    plain.set("log.level", "info")
    rows = [
        ("ZORVConfig.get(str)", best(lambda: native.get("log.level")),
         best(lambda: plain.get("log.level"))),
    ]
    log_config, record = zorv.ZORVLogConfig(), SlotsRecord()
    rows.append(("ZORVLogConfig.max_bytes read", best(lambda: log_config.max_bytes),
                 best(lambda: record.max_bytes)))
    print("%-32s %12s %12s %7s" % ("operation", "zorv ns", "python ns", "ratio"))
    for name, ours, theirs in rows:
        print("%-32s %12.1f %12.1f %7.2f" % (name, ours, theirs, ours / theirs))

    code = "import time; t = time.perf_counter(); import zorv; print((time.perf_counter() - t) * 1000)"
    times = [float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                  check=True).stdout) for _ in range(10)]
    print("import zorv (fresh interpreter): best %.2f ms, median %.2f ms" % (min(times), sorted(times)[5]))


if __name__ == "__main__":
    main()
