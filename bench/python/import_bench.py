"""Self time of `import zorv` (python -X importtime, fresh interpreters)
against that of `import json`, taking turns. Conventions: pairs.py."""
import subprocess
import sys

from pairs import memory_pair, result_line, REPEATS


def self_time_seconds(module):
    out = subprocess.run([sys.executable, "-X", "importtime", "-c", f"import {module}"],
                         capture_output=True, text=True, check=True).stderr
    for line in out.splitlines():
        parts = [p.strip() for p in line.split("|")]
        if len(parts) == 3 and parts[2] == module:
            return int(parts[0].split(":")[1]) * 1e-6
    raise SystemExit(f"bench: no import time line for {module}")


def main():
    ours, anchor = [], []
    for r in range(max(REPEATS, 21)):
        order = [("zorv", ours), ("json", anchor)]
        for module, out in (order if r % 2 == 0 else order[::-1]):
            out.append(self_time_seconds(module))
    print(result_line("import_self_time_zorv_vs_json", "s", ours, anchor))


if __name__ == "__main__":
    main()
