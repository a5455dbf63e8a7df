"""Shared helpers for the pytest suite.

Server tests get their addresses from the ZORV_TEST_* variables printed by
`scripts/services env`. Without one a test is skipped, except under CI=true,
where a missing server is a failure: CI must never pass by skipping.
"""
import os

import pytest


def in_ci():
    return os.environ.get("CI") == "true"


def require_env(name):
    """Returns the value of `name`; skips the test when it is unset or empty,
    or fails it under CI=true."""
    value = os.environ.get(name, "")
    if not value:
        if in_ci():
            pytest.fail(f"{name} is not set (CI=true: server tests may not be skipped)",
                        pytrace=False)
        pytest.skip(f"{name} is not set; run: eval \"$(scripts/services env)\"")
    return value


@pytest.fixture
def server_env():
    """The `require_env` function, as a fixture."""
    return require_env
