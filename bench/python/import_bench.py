"""Cold `import zorv` in a fresh interpreter against cold `import json`.

Conventions for every script in bench/python (scripts/bench runs them all):
- Run with Debian's /usr/bin/python3 and PYTHONPATH at the build's lib/, so
  `import zorv` finds the freshly built module.
- Measure ours and the alternative in the same run, the same way.
- Print one line per comparison on stdout:
      RESULT <name> <ours_seconds_per_op> <alternative_seconds_per_op>
  Any other output is shown as it is and not parsed.
- A script that needs the test servers declares it with a line
      # needs-services
  anywhere in the file; scripts/bench then starts them and passes the
  ZORV_TEST_* variables. Without that line it must not touch any server.
- Exit 0 on success; a non-zero exit marks the script as failed.
"""
import os
import statistics
import subprocess
import sys
import time

RUNS = int(os.environ.get("ZORV_BENCH_RUNS", "41"))


def cold_import_seconds(modules):
    """Median wall time of a fresh interpreter importing each module, minus the
    median of one importing nothing (the interpreter's own start-up). The
    variants take turns, so drift in the machine's load hits them alike."""
    codes = {"": "pass", **{m: f"import {m}" for m in modules}}
    times = {key: [] for key in codes}
    for _ in range(RUNS):
        for key, code in codes.items():
            # -S keeps site-packages scanning out of every variant alike.
            start = time.perf_counter()
            subprocess.run([sys.executable, "-S", "-c", code], check=True)
            times[key].append(time.perf_counter() - start)
    baseline = statistics.median(times[""])
    return {m: max(statistics.median(times[m]) - baseline, 1e-9) for m in modules}


def main():
    subprocess.run([sys.executable, "-S", "-c", "import zorv"], check=True)  # fails loudly
    result = cold_import_seconds(["zorv", "json"])
    print(f"RESULT cold_import/zorv_vs_json {result['zorv']:.6e} {result['json']:.6e}")


if __name__ == "__main__":
    main()
