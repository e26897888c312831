import hashlib
import pathlib

import pytest

from src.sram import cindral
from src.sram.cindral import cindral as cindral_direct


def test_digest_of_files(tmp_path):
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    assert cindral(str(empty)) == hashlib.md5(b"").hexdigest()

    data = bytes(range(256)) * 20000 + b"tail"  # several read blocks
    a = tmp_path / "a.sram"
    b = tmp_path / "sub" / "b.other"
    b.parent.mkdir()
    a.write_bytes(data)
    b.write_bytes(data)
    digest = cindral(a)
    assert digest == hashlib.md5(data).hexdigest() == cindral_direct(filename=str(b))
    assert digest == digest.lower() and len(digest) == 32
    assert cindral(bytes(a)) == digest and cindral(pathlib.PurePath(a)) == digest


def test_errors(tmp_path):
    missing = tmp_path / "missing.sram"
    with pytest.raises(FileNotFoundError) as info:
        cindral(str(missing))
    assert info.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        cindral(tmp_path)
    with pytest.raises(OSError, match="not a regular file: /dev/zero"):  # would be read for ever
        cindral("/dev/zero")
    with pytest.raises(TypeError):
        cindral(str(missing), "x")
    with pytest.raises(TypeError):
        cindral(path=str(missing))
    with pytest.raises(TypeError):
        cindral()
