"""Measuring one pair: ours against the anchor, in this process, interleaved.

Every script in bench/python measures with `pair` (or `memory_pair`) and
prints what it returns; scripts/bench reads those lines:
    RESULT <row> <unit> <ours_min> <ours_median> <anchor_min> <anchor_median>
`unit` is "s" (wall seconds per operation) or "B" (bytes). Other output is
shown and not read. A script that needs the test servers says so with a line
    # needs-services
A script that cannot measure a pair must exit non-zero with the reason.
"""
import os
import statistics
import sys
import time

REPEATS = max(5, int(os.environ.get("ZORV_BENCH_REPEATS", "7")))


def result_line(row, unit, ours, anchor):
    return (f"RESULT {row} {unit} {min(ours):.6e} {statistics.median(ours):.6e} "
            f"{min(anchor):.6e} {statistics.median(anchor):.6e}")


def interleave(sides, number, repeats=REPEATS):
    """Times each `fn(number)` of `sides` (a list of (name, fn), each doing
    `number` operations) `repeats` times, in the list's order in even rounds
    and the reverse in odd ones, on the wall clock, after one warming run of
    a tenth; returns {name: [seconds per op, ...]}."""
    times = {name: [] for name, _ in sides}
    for _, fn in sides:
        fn(max(1, number // 10))
    for r in range(repeats):
        for name, fn in (sides if r % 2 == 0 else sides[::-1]):
            start = time.perf_counter()
            fn(number)
            times[name].append((time.perf_counter() - start) / number)
    return times


def pair(row, ours, anchor, number, repeats=REPEATS):
    """Times `ours(number)` and `anchor(number)` with `interleave` (ours
    first in even rounds); returns the RESULT line in seconds per op."""
    times = interleave([("ours", ours), ("anchor", anchor)], number, repeats)
    return result_line(row, "s", times["ours"], times["anchor"])


def memory_pair(row, ours, anchor, repeats=REPEATS):
    """`ours()` and `anchor()` each return one measurement in bytes (taken in
    a fresh process); alternated like `pair`."""
    values = {"ours": [], "anchor": []}
    sides = [("ours", ours), ("anchor", anchor)]
    for r in range(repeats):
        for name, fn in (sides if r % 2 == 0 else sides[::-1]):
            values[name].append(fn())
    return result_line(row, "B", values["ours"], values["anchor"])


def fail(reason):
    print(f"bench: {reason}", file=sys.stderr)
    sys.exit(1)
