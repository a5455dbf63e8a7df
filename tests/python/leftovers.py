"""What a test leaves behind in this process: threads and file descriptors.

A count taken before and after is not enough: threads and descriptors of
earlier tests may still be closing while the test runs, and make the later
count smaller. So a snapshot keeps identities, and only what is new since
is reported: a thread id not alive before, a descriptor whose number or
target was not open before.
"""
import os


def _threads():
    names = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names[int(tid)] = f.read().strip()
        except OSError:  # ended while we looked
            pass
    return names


def _fds():
    fds = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            fds[int(fd)] = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:  # closed while we looked (or the listing's own)
            pass
    return fds


class Snapshot:
    def __init__(self):
        self.threads = _threads()
        self.fds = _fds()

    def new_threads(self):
        """Threads alive now that were not before, as "tid:name"."""
        return sorted(f"{tid}:{name}" for tid, name in _threads().items() if tid not in self.threads)

    def new_fds(self):
        """Descriptors open now that were not before, as "fd -> target"."""
        return sorted(f"{fd} -> {target}" for fd, target in _fds().items()
                      if self.fds.get(fd) != target)
