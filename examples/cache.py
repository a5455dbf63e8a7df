"""The memory cache: text values with and without a time to live, and statistics.

    PYTHONPATH=build/lib /usr/bin/python3 examples/cache.py
"""
import json
import sys
import time

import zorv


def main() -> int:
    cache = zorv.ZORVCacheManager()
    cache.set("user:1", json.dumps({"name": "Ada", "roles": ["admin"]}), None)  # kept until deleted
    cache.set("token:abc", "short-lived", 1)                        # one second

    stored = cache.get("user:1")  # None when missing or expired
    if stored is None:
        return 1
    user = json.loads(stored)
    print(f"cache: user:1 is {user['name']}, roles {user['roles']}")
    if cache.get("missing") is not None:
        return 1

    time.sleep(1.2)
    if cache.exists("token:abc"):
        print("cache: token:abc outlived its time to live", file=sys.stderr)
        return 1
    cache.delete("user:1")

    stats = cache.stats()
    print(f"cache: hits={stats.hits} misses={stats.misses} entries={stats.entries}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
