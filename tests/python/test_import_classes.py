"""`import zorv` creates no class object: each class is made when its name is
first read from `zorv` or a submodule, or when the library first hands out
one of its instances, and the modules still read as if every class had been
there from the start. Each case runs in a fresh interpreter, since the module
object lives for the process."""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import gc, sys, types
import zorv

def made():
    return {o.__name__ for o in gc.get_objects()
            if isinstance(o, type) and o.__module__ == "builtins" and o.__name__.startswith("ZORV")}

def modules():
    return [zorv] + [v for v in vars(zorv).values() if isinstance(v, types.ModuleType)]

def listed(m):
    return list(dict.fromkeys(m.__all__))
"""

CASES = {
    "import creates no class": """
        assert made() == set(), made()
        assert zorv.__all__[0] == "ZORVAppBuilder" and "ZORVConfig" in dir(zorv)
        assert set(zorv.cache.__all__) <= set(dir(zorv.cache))
        assert made() == set()
    """,
    "a read makes one class, the same object in every module": """
        cls = zorv.cache.ZORVCacheStats
        assert made() == {"ZORVCacheStats"}
        assert isinstance(cls, type) and cls.__name__ == "ZORVCacheStats"
        assert zorv.ZORVCacheStats is cls and zorv.cache.ZORVCacheStats is cls
        assert "ZORVCacheStats" in zorv.cache.__dict__
    """,
    "a class the library hands out first is the one the module names": """
        level = zorv.ZORVLogConfig().level
        assert "ZORVLogLevel" in made()
        assert type(level) is zorv.ZORVLogLevel and isinstance(level, zorv.ZORVLogLevel)
        assert zorv.ZORVLogLevel.Info is not None and repr(level) == "ZORVLogLevel.Info"
    """,
    "vars() holds every name in __all__ order, whatever was read first": """
        zorv.ZORVFileSystem, zorv.validation.ZORVValidationModule, zorv.ZORVDatabaseMigration
        for m in modules():
            names = list(vars(m))
            start = names.index("__all__") + 1
            assert names[start:start + len(listed(m))] == listed(m), m.__name__
            assert all(isinstance(getattr(m, n), (type, types.ModuleType)) for n in listed(m))
        assert all(not callable(v) or isinstance(v, type) for v in vars(zorv).values() if not isinstance(v, str))
    """,
    "dir() lists made and unmade names alike, once each": """
        zorv.ZORVConfig
        for m in modules():
            d = dir(m)
            assert len(d) == len(set(d)) and set(listed(m)) <= set(d), m.__name__
        assert dir(zorv) == sorted(set(dir(zorv)))
    """,
    "star import gives every listed name": """
        ns = {}
        exec("from zorv import *", ns)
        assert [n for n in listed(zorv) if ns[n] is not getattr(zorv, n)] == []
        assert ns["cache"] is zorv.cache and ns["ZORVCacheStats"] is zorv.cache.ZORVCacheStats
    """,
    "unknown names still fail as on any module": """
        assert not hasattr(zorv, "ZORVError_Io") and not hasattr(zorv.fs, "ZORVConfig")
        try:
            zorv.NoSuchThing
        except AttributeError as e:
            assert str(e) == "module 'zorv' has no attribute 'NoSuchThing'", str(e)
        else:
            raise AssertionError("no AttributeError")
    """,
    "setting or deleting a listed name before it is made": """
        del zorv.fs.ZORVFileSystem
        assert not hasattr(zorv.fs, "ZORVFileSystem") and "ZORVFileSystem" not in vars(zorv.fs)
        assert isinstance(zorv.ZORVFileSystem, type)
        zorv.ZORVConfig = 42
        assert zorv.ZORVConfig == 42 and vars(zorv)["ZORVConfig"] == 42
        try:
            del zorv.fs.ZORVFileSystem
        except AttributeError:
            pass
        else:
            raise AssertionError("deleted twice")
    """,
    "the table of declared types the stubs are written from is no name of the module": """
        table = zorv._binding_types
        assert "_binding_types" not in dir(zorv) and "_binding_types" not in vars(zorv)
        assert "_binding_types" not in zorv.__all__ and not callable(table)
        assert table[zorv.ZORVCacheManager]["get"] == (("str",), ("|", "str", "None"))
        assert table[zorv.ZORVCacheStats]["hits"] == ("int", "int")
        assert zorv.cache.ZORVCacheStats is zorv.ZORVCacheStats and "ZORVCacheStats" in vars(zorv)
    """,
    "help() renders a module": """
        import pydoc
        text = pydoc.render_doc(zorv.fs, renderer=pydoc.plaintext)
        assert "class ZORVFileSystem" in text, text[:500]
    """,
}


@pytest.mark.parametrize("code", CASES.values(), ids=CASES.keys())
def test_classes_made_on_first_read(code):
    script = PRELUDE + textwrap.dedent(code)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
