"""Memory cache from Python: ZORVCacheManager set+get against cachetools.TTLCache
with json doing the same (a fresh key, JSON text in and out), and the bytes
per entry each holds for 200k small entries, each measured in a fresh
process. The Redis-backed cache is measured in bench/cache.cpp.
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
    "cachetools": ("import cachetools, json\nc = cachetools.TTLCache(maxsize=10**7, ttl=3600)\n"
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
    counter = {"ours": 0, "anchor": 0}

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
            cache[k] = json.dumps("value")
            json.loads(cache.get(k))

    print(pair("memory_cache_set_get_vs_cachetools_json", ours, anchor, N))
    print(memory_pair("memory_cache_bytes_per_entry_vs_cachetools", lambda: bytes_per_entry("zorv"),
                      lambda: bytes_per_entry("cachetools")))


if __name__ == "__main__":
    main()
