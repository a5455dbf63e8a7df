"""Memory cache from Python: ZORVCacheManager set+get against cachetools.TTLCache
(a fresh key each time), and the bytes per entry each holds for 200k small
entries, each measured in a fresh process. The headline anchor holds the same
Python value, as a cachetools user would; the `_json` rows make the anchor
store JSON text, the form ours keeps, to show what that encoding costs it.
The Redis-backed cache is measured in bench/cache.cpp.
Conventions: pairs.py."""
import json
import os
import subprocess
import sys

import cachetools
import zorv
from pairs import memory_pair, pair

N = int(os.environ.get("ZORV_BENCH_N", "100000"))
ENTRIES = 200_000

FILL = {
    "zorv": "import zorv\nc = zorv.ZORVCacheManager()\nfill = lambda k: c.set(k, 'value', 3600)\n",
    "cachetools": ("import cachetools\nc = cachetools.TTLCache(maxsize=10**7, ttl=3600)\n"
                   "def fill(k): c[k] = 'value'\n"),
    "cachetools_json": ("import cachetools, json\nc = cachetools.TTLCache(maxsize=10**7, ttl=3600)\n"
                        "def fill(k): c[k] = json.dumps('value')\n"),
}
MEASURE = ("import gc\n{setup}"
           "def rss():\n    return int(open('/proc/self/statm').read().split()[1]) * 4096\n"
           "gc.collect(); before = rss()\n"
           "for i in range({n}): fill(f'key:{{i}}')\n"
           "gc.collect(); print((rss() - before) / {n})\n")


def bytes_per_entry(which):
    code = MEASURE.format(setup=FILL[which], n=ENTRIES)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    return float(out.stdout)


def main():
    manager = zorv.ZORVCacheManager()
    cache = cachetools.TTLCache(maxsize=10**7, ttl=3600)
    json_cache = cachetools.TTLCache(maxsize=10**7, ttl=3600)
    counter = {"ours": 0, "anchor": 0, "anchor_json": 0}

    def ours(n):
        base = counter["ours"]
        counter["ours"] += n
        for i in range(base, base + n):
            k = f"key:{i}"
            manager.set(k, "value", 3600)
            manager.get(k)

    def anchor(n):
        base = counter["anchor"]
        counter["anchor"] += n
        for i in range(base, base + n):
            k = f"key:{i}"
            cache[k] = "value"
            cache.get(k)

    def anchor_json(n):
        base = counter["anchor_json"]
        counter["anchor_json"] += n
        for i in range(base, base + n):
            k = f"key:{i}"
            json_cache[k] = json.dumps("value")
            json.loads(json_cache.get(k))

    print(pair("memory_cache_set_get_vs_cachetools", ours, anchor, N))
    print(pair("memory_cache_set_get_vs_cachetools_json", ours, anchor_json, N))
    print(memory_pair("memory_cache_bytes_per_entry_vs_cachetools", lambda: bytes_per_entry("zorv"),
                      lambda: bytes_per_entry("cachetools")))
    print(memory_pair("memory_cache_bytes_per_entry_vs_cachetools_json", lambda: bytes_per_entry("zorv"),
                      lambda: bytes_per_entry("cachetools_json")))


if __name__ == "__main__":
    main()
