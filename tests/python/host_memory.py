"""Whether this machine's host takes back its free memory: a memory balloon
(virtio device 5) that offers free page reporting (feature bit 5; the
features file is one 0 or 1 per bit). Where it does, the library's large
buffers ask for small pages, else for huge ones.
"""
import os

DEVICES = "/sys/bus/virtio/devices"


def takes_back_free_memory():
    for name in os.listdir(DEVICES) if os.path.isdir(DEVICES) else []:
        try:
            with open(os.path.join(DEVICES, name, "device")) as d, open(os.path.join(DEVICES, name, "features")) as f:
                if d.read().startswith("0x0005") and f.read()[5:6] == "1":
                    return True
        except OSError:
            pass
    return False
