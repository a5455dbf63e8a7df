"""Queue throughput: ZORV's Redis and RabbitMQ queues next to redis-py and pika.

ZORV's queues have no Python entry point for sending and receiving, so its
figures come from the C++ benchmark `bench_queue` (same work: JSON message,
send + receive + ack). Usage:

    ZORV_TEST_REDIS_URL=... ZORV_TEST_AMQP_URL=... \
        /usr/bin/python3 bench/python/queue_bench.py [path/to/bench_queue]
"""
import json
import os
import subprocess
import sys
import time
import uuid

N = 2000


def rate(n, seconds):
    return f"{n / seconds:10.0f} /s"


def redis_py(url):
    import redis

    r = redis.Redis.from_url(url)
    key = "zorv-bench-redispy"
    body = {"order": 42, "items": ["a", "b"]}
    t = time.perf_counter()
    for _ in range(N):
        msg = {"id": str(uuid.uuid4()), "payload": body, "retry_count": 0}
        r.rpush(key, json.dumps(msg))
        _, raw = r.blpop(key, timeout=5)
        json.loads(raw)
    dt = time.perf_counter() - t
    r.delete(key)
    print(f"redis-py RPUSH+BLPOP+json          {rate(N, dt)}")


def pika_bench(url):
    import pika

    conn = pika.BlockingConnection(pika.URLParameters(url))
    ch = conn.channel()
    ch.confirm_delivery()
    q = "zorv-bench-pika"
    ch.queue_declare(q, durable=True)
    body = json.dumps({"order": 42}).encode()
    props = pika.BasicProperties(delivery_mode=2)
    t = time.perf_counter()
    for _ in range(N):
        ch.basic_publish("", q, body, properties=props)
    dt = time.perf_counter() - t
    print(f"pika publish with confirms         {rate(N, dt)}")
    got = 0
    t = time.perf_counter()
    for method, _, _ in ch.consume(q, inactivity_timeout=5):
        if method is None:
            break
        ch.basic_ack(method.delivery_tag)
        got += 1
        if got == N:
            break
    dt = time.perf_counter() - t
    ch.cancel()
    print(f"pika consume+ack                   {rate(got, dt)}")
    ch.queue_delete(q)
    conn.close()


def zorv_bench(binary):
    if not os.path.exists(binary):
        print(f"(bench_queue not built: {binary})")
        return
    out = subprocess.run([binary, "--benchmark_format=json"], capture_output=True, text=True, timeout=600)
    for b in json.loads(out.stdout)["benchmarks"]:
        if "items_per_second" in b:
            print(f"zorv {b['name']:<30}{rate(b['items_per_second'], 1)}")


def main():
    redis_url = os.environ.get("ZORV_TEST_REDIS_URL")
    amqp_url = os.environ.get("ZORV_TEST_AMQP_URL")
    if redis_url:
        redis_py(redis_url)
    if amqp_url:
        pika_bench(amqp_url)
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench_queue"
    zorv_bench(binary)


if __name__ == "__main__":
    main()
