"""ZORVConfig and ZORVConfigManager."""
import os

import pytest

import zorv


def test_store_reads():
    c = zorv.ZORVConfig()
    c.set("a.b", "1")
    assert c.get_usize("a.b") == 1
    assert c.get_f64("a.b") == 1.0
    assert c.get("absent") is None
    assert c.contains("a.b") is True
    assert c.len() == 1 and c.keys() == ["a.b"] and c.values() == ["1"]
    c.set("a.b", " 2 ")
    assert c.get("a.b") == " 2 " and c.get_usize("a.b") == 2
    c.set("x", "nope")
    assert c.get_f64("x") is None and c.get_usize("x") is None


def test_store_refuses_and_keeps():
    c = zorv.ZORVConfig()
    with pytest.raises(TypeError):
        c.set("k", 1)
    assert c.len() == 0
    with pytest.raises(TypeError):
        len(c)


def test_manager_does_not_load(tmp_path):
    path = tmp_path / "zor.json"
    path.write_text('{"a": {"b": "1"}}')
    m = zorv.ZORVConfigManager()
    m.add_file_source(str(path))
    m.add_environment_source()
    assert m.get("a.b") is None
    with pytest.raises(TypeError) as info:
        m.add_file_source(path)
    assert str(info.value) == "argument 'path': 'PosixPath' object cannot be cast as 'str'"
    assert zorv.ZORVConfigManager.get.__doc__.endswith("If the key does not exist, returns `None`.")


def test_loaded_manager_hands_out_stored_texts(monkeypatch, tmp_path):
    # A service context's manager has loaded the ZORV_ environment.
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("ZORV_READTEST__CITY", "Zürich ✓")
    monkeypatch.setenv("ZORV_READTEST__EMPTY", "")
    m = zorv.ZORVServiceContext().config()
    for key, expected in [("readtest.city", "Zürich ✓"), ("readtest.empty", ""),
                          ("readtest.missing", None), ("", None), ("READTEST.CITY", None)]:
        assert m.get(key) == expected, key
    with pytest.raises(TypeError):
        m.get(None)


def test_service_context_skips_files_that_are_not_regular(monkeypatch, tmp_path):
    # zor.json is a link to an endless device, zor.yaml a FIFO nobody writes:
    # both are skipped, and the TOML file is still read.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "config").mkdir()
    os.symlink("/dev/zero", tmp_path / "config" / "zor.json")
    os.mkfifo(tmp_path / "config" / "zor.yaml")
    (tmp_path / "config" / "zor.toml").write_text('[skiptest]\ncity = "Bern"\n')
    m = zorv.ZORVServiceContext().config()
    assert m.get("skiptest.city") == "Bern"
