"""The hook classes as Python sees them."""
import pytest

import zorv

KINDS = ["Startup", "Shutdown", "BeforeModulesInit", "AfterModulesInit", "BeforeModulesStart",
         "AfterModulesStart", "BeforeModulesShutdown", "AfterModulesShutdown", "ConfigReload"]


@pytest.mark.parametrize("value, name", list(enumerate(KINDS)))
def test_hook_kind_int_and_repr(value, name):
    kind = getattr(zorv.ZORVHookKind, name)
    assert int(kind) == value
    assert repr(kind) == "ZORVHookKind." + name
    assert kind is getattr(zorv.hooks.ZORVHookKind, name)


def test_hook_kind_compares_by_identity():
    assert zorv.ZORVHookKind.Startup is zorv.ZORVHookKind.Startup
    assert zorv.ZORVHookKind.Startup == zorv.ZORVHookKind.Startup
    assert zorv.ZORVHookKind.Startup != zorv.ZORVHookKind.Shutdown
    assert (zorv.ZORVHookKind.Startup == 0) is False


@pytest.mark.parametrize("cls", [zorv.ZORVHookKind, zorv.ZORVHookEvent])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_hook_bus():
    bus = zorv.ZORVHookBus()
    assert isinstance(bus, zorv.hooks.ZORVHookBus)
    assert zorv.ZORVHookBus.__doc__.endswith("Hook bus for registering and emitting hooks.")
    assert [m for m in dir(bus) if not m.startswith("_")] == []
    with pytest.raises(TypeError):
        zorv.ZORVHookBus(1)
    with pytest.raises(TypeError):
        type("Sub", (zorv.ZORVHookBus,), {})
