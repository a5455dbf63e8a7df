import pytest

import zorv

# The library gives Python no way to make a mesh configuration; a test-only
# module with its own copy of the classes does.
import _zorv_mesh_probe as probe


def new_mesh(**settings):
    settings.setdefault("enable_health_check", False)
    return probe.ZORVServiceMesh(probe.ZORVMeshProbe.config(**settings))


MESH_CLASSES = ["ZORVServiceMesh", "ZORVServiceMeshConfig", "ZORVServiceDiscovery", "ZORVServiceEndpoint",
                "ZORVServiceHealthStatus", "ZORVServiceStatus", "ZORVServiceInstance", "ZORVServiceMeshStats"]


def test_classes_are_registered_in_both_places():
    for name in MESH_CLASSES:
        assert getattr(zorv.service_mesh, name) is getattr(zorv, name)
        with pytest.raises(TypeError):
            type("Sub", (getattr(zorv, name),), {})


@pytest.mark.parametrize("name", ["ZORVServiceMeshConfig", "ZORVServiceDiscovery", "ZORVServiceHealthStatus",
                                  "ZORVServiceStatus"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError):
        getattr(zorv, name)()


def test_documentation():
    assert zorv.ZORVServiceMesh.__text_signature__ == "(config)"
    assert zorv.ZORVServiceMesh.__doc__.startswith("Main service mesh struct implementing the ZORVModule trait.")
    assert zorv.ZORVServiceMeshConfig.__doc__.startswith("Configuration for the service mesh.\n\n")
    assert zorv.ZORVServiceEndpoint.__doc__.startswith("Service endpoint representation.\n\n")
    assert zorv.ZORVServiceMeshStats.__doc__ == "Service mesh statistics."
    assert zorv.ZORVServiceMesh.register_service.__doc__ == "Register a service from Python"
    assert zorv.ZORVServiceMesh.discover_service.__doc__ == "Discover services from Python"
    assert zorv.ZORVServiceMesh.update_service_health.__doc__ == "Update service health from Python"
    assert zorv.ZORVServiceMesh.get_config.__doc__ == "Get the service mesh configuration"


@pytest.mark.parametrize("cls, members", [
    (zorv.ZORVServiceHealthStatus, ["Healthy", "Unhealthy", "Unknown"]),
    (zorv.ZORVServiceStatus, ["Starting", "Running", "Stopping", "Stopped", "Unhealthy"]),
])
def test_enumerations(cls, members):
    for number, name in enumerate(members):
        member = getattr(cls, name)
        assert int(member) == number
        assert repr(member) == f"{cls.__name__}.{name}"
        assert getattr(cls, name) is member


def test_records():
    e = zorv.ZORVServiceEndpoint("", "", 0)
    assert (e.service_name, e.endpoint, e.weight) == ("", "", 0)
    assert int(e.health_status) == 2
    assert repr(e.health_status) == "ZORVServiceHealthStatus.Unknown"
    assert (e.health_status == zorv.ZORVServiceHealthStatus.Unknown) is False
    assert e.health_status is not e.health_status  # a new object on every read
    with pytest.raises(AttributeError):
        e.weight = 3
    with pytest.raises(OverflowError):
        zorv.ZORVServiceEndpoint("a", "b", 2 ** 32)

    i = zorv.ZORVServiceInstance(id="i1", service_name="svc", host="127.0.0.1", port=8080)
    assert (i.id, i.service_name, i.host, i.port, int(i.status)) == ("i1", "svc", "127.0.0.1", 8080, 0)
    assert repr(i.status) == "ZORVServiceStatus.Starting"
    with pytest.raises(OverflowError):
        zorv.ZORVServiceInstance("i1", "svc", "h", 65536)

    s = zorv.ZORVServiceMeshStats()
    assert (s.total_services, s.total_endpoints, s.healthy_endpoints, s.unhealthy_endpoints) == (0, 0, 0, 0)
    assert repr(zorv.ZORVServiceStatus.Stopping) == "ZORVServiceStatus.Stopping"
    assert int(zorv.ZORVServiceStatus.Stopping) == 2


def test_constructor_wants_a_configuration():
    with pytest.raises(TypeError, match="argument 'config'"):
        probe.ZORVServiceMesh("config")
    with pytest.raises(TypeError):
        probe.ZORVServiceMesh()


@pytest.mark.parametrize("args, text", [
    (("a", "e1", 0), "Failed to register service: Service mesh error: Weight must be greater than zero"),
    (("", "", 0), "Failed to register service: Service mesh error: Service name cannot be empty"),
    (("a", "", 1), "Failed to register service: Service mesh error: Endpoint cannot be empty"),
])
def test_registration_refusals(args, text):
    mesh = new_mesh()
    with pytest.raises(RuntimeError) as e:
        mesh.register_service(*args)
    assert str(e.value) == text


def test_argument_errors_come_first():
    mesh = new_mesh()
    with pytest.raises(OverflowError):
        mesh.register_service("a", "e1", -1)
    with pytest.raises(TypeError, match="argument 'is_healthy'"):
        mesh.update_service_health("a", "e1", 1)
    with pytest.raises(TypeError, match="argument 'service_name'"):
        mesh.discover_service(None)


def test_register_discover_update():
    mesh = new_mesh()
    assert mesh.register_service("a", "e1", 5) is None
    with pytest.raises(RuntimeError) as e:
        mesh.discover_service("a")
    assert str(e.value) == "Failed to discover service: Service mesh error: No healthy endpoints for service 'a'"
    with pytest.raises(RuntimeError) as e:
        mesh.discover_service("b")
    assert str(e.value) == "Failed to discover service: Service mesh error: Service 'b' not found"
    assert mesh.update_service_health("nobody", "x", False) is None

    mesh.register_service(service_name="a", endpoint="e2", weight=100)
    mesh.update_service_health("a", "e2", True)
    mesh.update_service_health("a", "e1", True)
    found = mesh.discover_service("a")
    assert [(x.endpoint, x.weight, int(x.health_status)) for x in found] == [("e1", 5, 0), ("e2", 100, 0)]
    assert all(type(x).__name__ == "ZORVServiceEndpoint" for x in found)
    # The cache answers for 30 s, whatever changes meanwhile.
    mesh.update_service_health("a", "e1", False)
    assert [x.endpoint for x in mesh.discover_service("a")] == ["e1", "e2"]


def test_disabled_discovery():
    mesh = new_mesh(enable_service_discovery=False)
    mesh.register_service("a", "e1", 1)
    mesh.update_service_health("a", "e1", True)
    with pytest.raises(RuntimeError) as e:
        mesh.discover_service("a")
    assert str(e.value) == "Failed to discover service: Service mesh error: Service discovery is disabled"


def test_get_config_copies():
    mesh = new_mesh()
    first, second = mesh.get_config(), mesh.get_config()
    assert first is not second
    assert type(first).__name__ == "ZORVServiceMeshConfig"
    # A configuration from a mesh builds a second mesh with empty tables.
    mesh.register_service("a", "e1", 1)
    other = probe.ZORVServiceMesh(first)
    with pytest.raises(RuntimeError, match="Service 'a' not found"):
        other.discover_service("a")


def test_registration_with_health_checks_probes_and_ends_with_the_mesh():
    mesh = new_mesh(enable_health_check=True, health_check_interval_ms=10)
    mesh.register_service("a", "127.0.0.1:1", 1)
    # Probe results never reach the registry.
    with pytest.raises(RuntimeError, match="No healthy endpoints"):
        mesh.discover_service("a")
    del mesh  # joins its probe task
