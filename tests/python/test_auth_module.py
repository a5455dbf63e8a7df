"""The authentication module's classes from Python. A configuration has no
Python constructor (it holds the signing secret), so the module itself is
tested from C++; here: registration and the refusals Python can reach."""
import pytest

import zorv
from zorv import ZORVAuthConfig, ZORVAuthModule


def test_classes_live_in_auth_and_at_top_level():
    for name in ("ZORVAuthConfig", "ZORVAuthModule"):
        assert getattr(zorv.auth, name) is getattr(zorv, name)
    assert ZORVAuthModule.__text_signature__ == "(config)"
    assert ZORVAuthModule.__doc__ == "Main authentication module for ZORV."
    assert ZORVAuthConfig.__doc__ == "Configuration for the authentication module."


def test_configuration_cannot_be_made_from_python():
    with pytest.raises(TypeError):
        ZORVAuthConfig()


@pytest.mark.parametrize("arg", [None, {}, "config"])
def test_module_wants_a_configuration(arg):
    with pytest.raises(TypeError, match="^argument 'config': .* cannot be cast as 'ZORVAuthConfig'$"):
        ZORVAuthModule(arg)
