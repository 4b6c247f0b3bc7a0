"""Shared pieces of the Python module's tests: the module from the build tree (PYTHONPATH, set by
CTest), the programs built beside it, and the typed image files they read and write."""
import importlib.util
import os
import struct

import numpy as np
import pytest


@pytest.fixture(scope="session")
def tortuosity():
    import tortuosity as module
    return module


def bench_script(name):
    """The module of bench/`name`.py, whose functions the tests call."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "bench", name + ".py")
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def program(variable):
    """Path of a built program that CTest names in `variable`; the test is skipped without it."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (run the tests through CTest)")
    return path


# Typed image files: a little-endian int32 code and the dimensions (W, H[, Z]), then the voxels
# with x fastest. The code is 100 * rank + element type.
ELEMENTS = {0: np.uint8, 1: np.int32, 2: np.float32, 3: np.float64}


def read_typed_image(path):
    """The voxels of a typed image file as a (z, y, x) or (y, x) array."""
    with open(path, "rb") as f:
        data = f.read()
    (code,) = struct.unpack("<i", data[:4])
    rank, element = divmod(code, 100)
    assert rank in (2, 3) and element in ELEMENTS, f"{path}: code {code}"
    dims = struct.unpack(f"<{rank}i", data[4:4 + 4 * rank])
    voxels = np.frombuffer(data[4 + 4 * rank:], dtype=np.dtype(ELEMENTS[element]).newbyteorder("<"))
    return voxels.reshape(tuple(reversed(dims)))


def write_typed_image(path, volume):
    """A uint8 or int32 (z, y, x) volume as the typed image file the program reads."""
    volume = np.ascontiguousarray(volume)
    kind = {np.dtype(np.uint8): 300, np.dtype(np.int32): 301}[volume.dtype]
    with open(path, "wb") as f:
        f.write(struct.pack("<4i", kind, volume.shape[2], volume.shape[1], volume.shape[0]))
        f.write(volume.astype(volume.dtype.newbyteorder("<"), copy=False).tobytes())
