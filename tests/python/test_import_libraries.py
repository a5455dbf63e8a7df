"""`import zorv` loads only what import needs: client libraries (and the
OpenSSL and Unicode libraries they bring) are opened when first used."""
import subprocess
import sys

LAZY = ("libcurl", "librabbitmq", "libssl", "libicu", "libpq", "libmariadb", "libgrpc")


def test_import_loads_no_client_library():
    code = ("import zorv\n"
            "print(open('/proc/self/maps').read())")
    maps = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    loaded = {line.split("/")[-1] for line in maps.splitlines() if ".so" in line}
    assert [name for name in loaded if name.startswith(LAZY)] == []
