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


def pair(row, ours, anchor, number, repeats=REPEATS):
    """Times `ours(number)` and `anchor(number)`, each doing `number`
    operations, `repeats` times in alternating order (ours first in even
    rounds), on the wall clock; returns the RESULT line in seconds per op."""
    times = {"ours": [], "anchor": []}
    sides = [("ours", ours), ("anchor", anchor)]
    ours(max(1, number // 10))  # warm both sides
    anchor(max(1, number // 10))
    for r in range(repeats):
        for name, fn in (sides if r % 2 == 0 else sides[::-1]):
            start = time.perf_counter()
            fn(number)
            times[name].append((time.perf_counter() - start) / number)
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
