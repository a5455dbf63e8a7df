"""The test servers answer with the credentials `scripts/services env` prints."""
import base64
import json
import os
import subprocess
import sys
import textwrap
import urllib.parse
import urllib.request

import pytest

from conftest import require_env


def test_redis_ping():
    import redis

    client = redis.Redis.from_url(require_env("ZORV_TEST_REDIS_URL"), socket_timeout=10)
    try:
        assert client.ping() is True
    finally:
        client.close()


def test_redis_refuses_without_password():
    import redis

    url = urllib.parse.urlsplit(require_env("ZORV_TEST_REDIS_URL"))
    client = redis.Redis(host=url.hostname, port=url.port, socket_timeout=10)
    try:
        with pytest.raises(redis.exceptions.AuthenticationError):
            client.ping()
    finally:
        client.close()


def test_amqp_connection():
    import pika

    params = pika.URLParameters(require_env("ZORV_TEST_AMQP_URL"))
    params.socket_timeout = 10
    params.blocked_connection_timeout = 10
    connection = pika.BlockingConnection(params)
    try:
        channel = connection.channel()
        declared = channel.queue_declare(queue="", exclusive=True)
        assert declared.method.queue.startswith("amq.gen-")
    finally:
        connection.close()


def _mgmt_get(path):
    url = urllib.parse.urlsplit(require_env("ZORV_TEST_RABBITMQ_MGMT_URL"))
    credentials = f"{urllib.parse.unquote(url.username)}:{urllib.parse.unquote(url.password)}"
    request = urllib.request.Request(f"http://{url.hostname}:{url.port}{path}")
    request.add_header("Authorization", "Basic " + base64.b64encode(credentials.encode()).decode())
    with urllib.request.urlopen(request, timeout=10) as response:
        return response.status, json.load(response)


def test_management_api_overview():
    status, body = _mgmt_get("/api/overview")
    assert status == 200
    assert body["node"] == "zorv@localhost"
    assert "rabbitmq_version" in body


def test_rabbitmqctl_controls_the_broker():
    ctl = require_env("ZORV_TEST_RABBITMQCTL").split()
    out = subprocess.run([*ctl, "-s", "list_users"], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["zorv\t[administrator]"]


def _client_env(password_var, password):
    env = dict(os.environ)
    env[password_var] = password
    return env


def test_postgres_select_1():
    host, port = require_env("ZORV_TEST_PG_HOST"), require_env("ZORV_TEST_PG_PORT")
    user, db = require_env("ZORV_TEST_PG_USER"), require_env("ZORV_TEST_PG_DB")
    out = subprocess.run(["psql", "-X", "-h", host, "-p", port, "-U", user, "-d", db,
                          "-w", "-tAc", "SELECT 1"],
                         env=_client_env("PGPASSWORD", require_env("ZORV_TEST_PG_PASSWORD")),
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "1"


def test_mariadb_select_1():
    host, port = require_env("ZORV_TEST_MYSQL_HOST"), require_env("ZORV_TEST_MYSQL_PORT")
    user, db = require_env("ZORV_TEST_MYSQL_USER"), require_env("ZORV_TEST_MYSQL_DB")
    out = subprocess.run(["mariadb", "--no-defaults", "-h", host, "-P", port, "-u", user,
                          "-D", db, "-N", "-e", "SELECT 1"],
                         env=_client_env("MYSQL_PWD", require_env("ZORV_TEST_MYSQL_PASSWORD")),
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "1"


MISSING_SERVER_TEST = textwrap.dedent("""
    from conftest import require_env

    def test_needs_server():
        require_env("ZORV_TEST_NO_SUCH_SERVER")
""")


@pytest.mark.parametrize("ci, outcome", [("true", "1 failed"), ("", "1 skipped")])
def test_missing_server_fails_under_ci_and_skips_otherwise(tmp_path, ci, outcome):
    here = os.path.dirname(os.path.abspath(__file__))
    (tmp_path / "conftest.py").write_text(open(os.path.join(here, "conftest.py")).read())
    (tmp_path / "test_needs_server.py").write_text(MISSING_SERVER_TEST)
    env = {k: v for k, v in os.environ.items() if k != "ZORV_TEST_NO_SUCH_SERVER"}
    env["CI"] = ci
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                          str(tmp_path)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=120)
    assert outcome in out.stdout, out.stdout + out.stderr
    assert out.returncode == (1 if ci == "true" else 0)
