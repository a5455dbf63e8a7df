"""`import zorv` loads only what import needs: client libraries (and the
OpenSSL and Unicode libraries they bring) and the libraries of parsers and
engines are opened when first used, or built in."""
import subprocess
import sys

LAZY = ("libcurl", "librabbitmq", "libssl", "libicu", "libpq", "libmariadb", "libgrpc", "libsqlite3", "libyaml-cpp",
        "libre2", "libhiredis", "libboost_url", "libtomlplusplus")


def test_import_loads_no_client_library():
    code = ("import zorv\n"
            "print(open('/proc/self/maps').read())")
    maps = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    loaded = {line.split("/")[-1] for line in maps.splitlines() if ".so" in line}
    assert [name for name in loaded if name.startswith(LAZY)] == []

