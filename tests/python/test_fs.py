"""ZORVFileSystem: paths as str, JSON as text, failures with their prefixes."""
import os
import pathlib

import pytest

import zorv


@pytest.fixture
def fs(tmp_path):
    return zorv.ZORVFileSystem(str(tmp_path))


def test_construction(tmp_path):
    with pytest.raises(TypeError):
        zorv.ZORVFileSystem(pathlib.Path(tmp_path))
    zorv.ZORVFileSystem(str(tmp_path / "missing"))
    assert not (tmp_path / "missing").exists()
    auto = zorv.ZORVFileSystem.new_auto_root_py()
    assert auto.get_project_root() == os.getcwd()


def test_directories(fs, tmp_path):
    assert fs.get_project_root() == str(tmp_path)
    assert fs.get_app_dir() == str(tmp_path / ".zor")
    assert fs.get_logs_dir() == str(tmp_path / ".zor" / "logs")
    assert fs.get_temp_dir() == str(tmp_path / ".zor" / "tmp")
    assert fs.ensure_category_path("logs", "/abs/x.log") == "/abs/x.log"
    assert fs.normalize_under_category("logs", "/abs/x.log").startswith(fs.get_logs_dir())


def test_text_and_bytes(fs, tmp_path):
    p = str(tmp_path / "a.txt")
    fs.atomic_write_text(p, "hello")
    fs.append_text(p, " world")
    assert fs.read_text(p) == "hello world"
    b = str(tmp_path / "b.bin")
    fs.atomic_write_bytes(b, [1, 2, 255])
    assert open(b, "rb").read() == b"\x01\x02\xff"
    fs.atomic_write_bytes(b, bytearray(b"xy"))
    assert open(b, "rb").read() == b"xy"
    with pytest.raises(TypeError):
        fs.atomic_write_bytes(b, "text")
    with pytest.raises(OverflowError):
        fs.atomic_write_bytes(str(tmp_path / "c.bin"), [1, 300])
    assert not (tmp_path / "c.bin").exists()
    fs.copy_file(p, str(tmp_path / "copy.txt"))
    assert fs.exists(str(tmp_path / "copy.txt")) is True


def test_json(fs, tmp_path):
    p = str(tmp_path / "d.json")
    with pytest.raises(TypeError):
        fs.write_json(p, {"a": 1})
    fs.write_json(p, '{"b":1,"a":[true]}')
    assert open(p).read() == '{\n  "a": [\n    true\n  ],\n  "b": 1\n}'
    assert fs.read_json(p) == '{\n  "a": [\n    true\n  ],\n  "b": 1\n}'
    with pytest.raises(ValueError) as info:
        fs.write_json(p, "nope")
    assert str(info.value).startswith("Invalid JSON: ")
    assert fs.read_json(p).startswith("{")


FAILURES = [
    ("read_text", ("missing",), "Failed to read text: read_text open failed: "),
    ("read_json", ("missing",), "Failed to read JSON: read_text open failed: "),
]


@pytest.mark.parametrize("method,args,prefix", FAILURES)
def test_failure_prefixes(fs, tmp_path, method, args, prefix):
    with pytest.raises(RuntimeError) as info:
        getattr(fs, method)(*[str(tmp_path / a) for a in args])
    assert str(info.value).startswith(prefix)


def test_removals_and_dirs(fs, tmp_path):
    assert fs.remove_file(str(tmp_path / "none")) is None
    assert fs.remove_dir_all(str(tmp_path / "none")) is None
    d = str(tmp_path / "x" / "y")
    assert fs.safe_mkdir(d) == d
    assert fs.ensure_parent_dir("bare") == ""
    with pytest.raises(RuntimeError) as info:
        fs.copy_file(str(tmp_path / "none"), str(tmp_path / "to"))
    assert str(info.value).startswith("Failed to copy file: ")


# An embedded NUL once cut the path short, so the call hit another file:
# remove_dir_all("keep\0/x") removed all of "keep".
@pytest.mark.parametrize("call", [
    lambda fs, root: fs.remove_dir_all(root + "/keep\0/x"),
    lambda fs, root: fs.remove_file(root + "/keep/f\0.bak"),
    lambda fs, root: fs.read_text(root + "/keep/f\0.bak"),
    lambda fs, root: fs.read_json(root + "/keep/f\0.bak"),
    lambda fs, root: fs.atomic_write_text(root + "/keep/f\0.bak", "x"),
    lambda fs, root: fs.append_text(root + "/keep/f\0.bak", "x"),
    lambda fs, root: fs.copy_file(root + "/keep/f", root + "/keep/g\0.bak"),
    lambda fs, root: fs.copy_file(root + "/keep/f\0.bak", root + "/keep/g"),
    lambda fs, root: fs.safe_mkdir(root + "/keep\0/x"),
    lambda fs, root: fs.exists(root + "/keep/f\0.bak"),
    lambda fs, root: zorv.ZORVFileSystem(root + "\0/x"),
    lambda fs, root: zorv.ZORVAppBuilder().py_with_config(root + "/keep/f\0.yaml"),
    lambda fs, root: zorv.ZORVConfigManager().add_file_source(root + "/keep/f\0.yaml"),
    lambda fs, root: zorv.ZORVLogConfig.create(file_name="a\0.log"),
    lambda fs, root: setattr(zorv.ZORVLogConfig(), "file_name", "a\0.log"),
])
def test_embedded_nul_in_a_path_is_refused(fs, tmp_path, call):
    keep = tmp_path / "keep"
    keep.mkdir()
    (keep / "f").write_text("{}")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(fs, str(tmp_path))
    assert (keep / "f").read_text() == "{}"
    assert sorted(os.listdir(keep)) == ["f"]


def test_read_text_refuses_a_fifo_instead_of_blocking(fs, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    with pytest.raises(RuntimeError, match="read_text open failed: not a regular file"):
        fs.read_text(str(tmp_path / "fifo"))
