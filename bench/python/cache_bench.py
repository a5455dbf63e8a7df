"""Cache set+get from Python: ZORVCacheManager against what a user would pick instead.

  memory:  ZORVCacheManager (JSON in the manager)   vs cachetools.TTLCache + json
  redis:   redis-py setex/get + json here; the Redis-backed manager's figure
           comes from bench_cache (BM_ManagerRedisSetGet), because Python
           hosts cannot reach the module's manager (same server:
           ZORV_TEST_REDIS_URL)
  memory per 1M small entries of the memory backend (RSS growth)

Run: PYTHONPATH=<build>/lib /usr/bin/python3 bench/python/cache_bench.py
"""
import json
import os
import time

import zorv

N = int(os.environ.get("CACHE_BENCH_N", "100000"))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def timed(label, fn, n):
    start = time.perf_counter()
    fn(n)
    elapsed = time.perf_counter() - start
    print(f"{label:<44} {n / elapsed:>12,.0f} set+get/s  {elapsed / n * 1e6:8.2f} us/op")
    return elapsed


def zorv_memory(n):
    m = zorv.ZORVCacheManager()
    for i in range(n):
        k = f"key:{i}"
        m.set(k, "value", 3600)
        m.get(k)


def cachetools_json(n):
    import cachetools
    c = cachetools.TTLCache(maxsize=n + 1, ttl=3600)
    for i in range(n):
        k = f"key:{i}"
        c[k] = json.dumps("value")
        json.loads(c.get(k))


def zorv_redis(url):
    cfg = zorv.ZORVCacheConfig()
    cfg.backend_type = zorv.ZORVCacheBackendType.Redis
    cfg.redis_url = url
    start = time.perf_counter()
    zorv.ZORVCacheModule(cfg)
    return time.perf_counter() - start


def redis_py_json(url, n):
    import redis
    r = redis.Redis.from_url(url)
    for i in range(n):
        k = f"zorv:cache:bench:{i}"
        r.setex(k, 3600, json.dumps("value"))
        json.loads(r.get(k))
    r.delete(*[f"zorv:cache:bench:{i}" for i in range(n)])


def memory_per_million():
    m = zorv.ZORVCacheManager()
    base = rss_bytes()
    for i in range(1_000_000):
        m.set(f"key:{i}", "value", 3600)
    grown = rss_bytes() - base
    label = "memory backend, 1M entries (key:N, 'value')"
    print(f"{label:<44} {grown / 1e6:>12.1f} MB RSS  {grown / 1e6:8.0f} B/entry")


def main():
    print(f"N = {N}")
    timed("ZORVCacheManager (memory)", zorv_memory, N)
    timed("cachetools.TTLCache + json", cachetools_json, N)
    url = os.environ.get("ZORV_TEST_REDIS_URL")
    if url:
        rn = max(1, N // 10)
        timed("redis-py setex/get + json", lambda n: redis_py_json(url, n), rn)
        print(f"{'ZORVCacheModule(Redis) construction':<44} {zorv_redis(url) * 1e3:>12.2f} ms")
    else:
        print("ZORV_TEST_REDIS_URL not set: Redis comparison skipped")
    memory_per_million()


if __name__ == "__main__":
    main()
