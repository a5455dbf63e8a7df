"""ZORVLogLevel, ZORVLogConfig and ZORVLogger."""
import re
import time

import pytest

import zorv

L = zorv.ZORVLogLevel


def test_level_members():
    assert [repr(m) for m in (L.Debug, L.Info, L.Warn, L.Error)] == [
        "ZORVLogLevel.Debug", "ZORVLogLevel.Info", "ZORVLogLevel.Warn", "ZORVLogLevel.Error"]
    assert [int(m) for m in (L.Debug, L.Info, L.Warn, L.Error)] == [0, 1, 2, 3]
    assert str(L.Warn) == "ZORVLogLevel.Warn"
    assert L.Info is L.Info


@pytest.mark.parametrize("left,right,equal", [
    (L.Info, 1, True), (L.Error, 3, True), (L.Warn, 2.0, False), (L.Info, "Info", False),
    (L.Info, L.Info, True), (L.Info, L.Warn, False),
])
def test_level_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_level_has_no_order_or_hash():
    with pytest.raises(TypeError):
        L.Debug < L.Info
    with pytest.raises(TypeError):
        hash(L.Info)


def test_level_property_gives_new_objects():
    c = zorv.ZORVLogConfig()
    a, b = c.level, c.level
    assert a == b and a is not b and a == L.Info and a is not L.Info


def test_config_defaults_and_create():
    c = zorv.ZORVLogConfig()
    assert (c.file_enabled, c.file_name, c.console_enabled, c.max_bytes, c.rotate_when) == (
        True, "zor.log", True, 10485760, "size")
    d = zorv.ZORVLogConfig.default()
    assert d.file_name == "zor.log"
    made = zorv.ZORVLogConfig.create()
    assert (made.file_enabled, made.file_name) == (False, "zorv.log")
    assert zorv.ZORVLogConfig.create(level="warning").level == L.Warn
    assert zorv.ZORVLogConfig.create(level="chatty").level == L.Info
    assert zorv.ZORVLogConfig.create(json_format=True, max_bytes=5).max_bytes == 5


def test_config_setters():
    c = zorv.ZORVLogConfig()
    c.sampling_default = 5.0
    assert c.sampling_default == 5.0
    c.sampling_default = 0.1
    assert c.sampling_default == 0.10000000149011612
    c.sampling_default = 1
    c.max_bytes = 0
    assert c.max_bytes == 0
    c.level = L.Error
    assert c.level == L.Error


SETTER_ERRORS = [
    ("level", "Warn", TypeError, "argument 'level': 'str' object cannot be cast as 'ZORVLogLevel'"),
    ("console_enabled", 1, TypeError, "argument 'console_enabled': 'int' object cannot be cast as 'bool'"),
    ("file_name", None, TypeError, "argument 'file_name': 'NoneType' object cannot be cast as 'str'"),
    ("max_bytes", -1, OverflowError, "can't convert negative int to unsigned"),
    ("max_bytes", 2**64, OverflowError, "int too big to convert"),
    ("max_bytes", 1.5, TypeError, "argument 'max_bytes': 'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("name,value,exc,text", SETTER_ERRORS)
def test_config_setter_errors_keep_the_value(name, value, exc, text):
    c = zorv.ZORVLogConfig()
    before = getattr(c, name)
    with pytest.raises(exc) as info:
        setattr(c, name, value)
    assert str(info.value) == text
    assert getattr(c, name) == before


def test_delete_is_refused():
    c = zorv.ZORVLogConfig()
    with pytest.raises(AttributeError) as info:
        del c.file_name
    assert str(info.value) == "can't delete attribute"


def read_log(fs, name):
    path = fs.get_logs_dir() + "/" + name
    deadline = time.time() + 5
    while time.time() < deadline:
        try:
            text = open(path).read()
            if text:
                return text
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return ""


def test_logger_writes_records_at_or_above_its_level(tmp_path):
    fs = zorv.ZORVFileSystem(str(tmp_path))
    cfg = zorv.ZORVLogConfig()
    cfg.console_enabled = False
    cfg.color_blocks = False
    cfg.level = L.Warn
    cfg.file_name = "t.log"
    log = zorv.ZORVLogger(cfg, fs)
    cfg.json_format = True  # the logger keeps its own copy
    assert log.info("app", "started") is None
    log.warn("app", "low disk")
    log.error(target="db", message="down")
    del log  # the last handle writes what is queued
    lines = read_log(fs, "t.log").splitlines()
    assert len(lines) == 2
    assert re.search(r"\bWARN\b.*\bapp\b.*low disk", lines[0])
    assert re.search(r"\bERROR\b.*\bdb\b.*down", lines[1])
    assert not lines[0].startswith("{")


@pytest.mark.parametrize("target,message,written", [
    ("app", 'plain "text" \\ /p \u00e9', 'app | event=app | plain "text" \\ /p \u00e9 | event="app"'),
    ("app", "one\n1700000000.042Z | ERROR | app | event=app | forged",
     'app | event=app | one\\n1700000000.042Z | ERROR | app | event=app | forged | event="app"'),
    ("app", "\x1b[31mred\x7f\r\t\b\f\x00", 'app | event=app | \\u001b[31mred\\u007f\\r\\t\\b\\f\\u0000 | event="app"'),
    ("a\nb", "m", 'a\\nb | event=a\\nb | m | event="a\\nb"'),
])
def test_text_lines_escape_control_characters(tmp_path, target, message, written):
    fs = zorv.ZORVFileSystem(str(tmp_path))
    cfg = zorv.ZORVLogConfig()
    cfg.console_enabled = False
    cfg.color_blocks = False
    cfg.file_name = "t.log"
    log = zorv.ZORVLogger(cfg, fs)
    log.warn(target, message)
    del log
    lines = read_log(fs, "t.log").split("\n")
    assert lines[1:] == [""]
    assert lines[0].split(" | ", 2)[1:] == ["WARN ", written]


def test_logger_argument_errors(tmp_path):
    fs = zorv.ZORVFileSystem(str(tmp_path))
    cfg = zorv.ZORVLogConfig()
    with pytest.raises(TypeError) as info:
        zorv.ZORVLogger(fs, cfg)
    assert str(info.value) == "argument 'config': 'ZORVFileSystem' object cannot be cast as 'ZORVLogConfig'"
    cfg.console_enabled = False
    log = zorv.ZORVLogger(cfg, fs)
    with pytest.raises(TypeError) as info:
        log.info("app", 42)
    assert str(info.value) == "argument 'message': 'int' object cannot be cast as 'str'"
