#!/usr/bin/env python3
"""Arrays written by NumPy's own np.save, in every accepted dtype, memory order and byte order,
2-D and 3-D, binary and mask mode: a run on each gives the result file and result image of a run
on the typed file of the same voxels. Values outside 0 to 255 and a dtype that is not accepted
are refused with their messages. Exits 77 (skipped) without python3-numpy.

Usage: npy_input_test.py TORTUOSITY
"""
import os
import subprocess
import sys
import tempfile

DTYPES = ["bool", "uint8", "int8", "int16", "uint16", "int32", "uint32", "int64"]


def write_typed(path, volume):
    import numpy as np
    v = np.ascontiguousarray(volume, dtype=np.uint8)
    code = 300 if v.ndim == 3 else 200
    with open(path, "wb") as f:
        f.write(np.array([code, *v.shape[::-1]], dtype="<i4").tobytes())
        f.write(v.tobytes())


def run(directory, name, input_path):
    """A whole run on `input_path` through a parameter file named on the command line."""
    job = os.path.join(directory, name + ".xml")
    with open(job, "w") as f:
        f.write(f'<Parameters><IN Value="{input_path}"/><Type Value="Stratified"/>'
                f'<nbStartPts Value="8"/><Seed Value="3"/><FileName Value="npy"/>'
                f'<Export Value="{name}.txt"/><OUT Value="{name}.out"/></Parameters>')
    p = subprocess.run([EXE, job], cwd=directory, capture_output=True, text=True)
    result = []
    if os.path.exists(os.path.join(directory, name + ".txt")):
        with open(os.path.join(directory, name + ".txt"), encoding="utf-8") as f:
            # The last line holds the elapsed time.
            result = [line for line in f.read().splitlines()
                      if not line.startswith("Completed computation")]
    image = b""
    if os.path.exists(os.path.join(directory, name + ".out")):
        with open(os.path.join(directory, name + ".out"), "rb") as f:
            image = f.read()
    return p.returncode, p.stdout.splitlines(), p.stderr, result, image


def main():
    global EXE
    try:
        import numpy as np
    except ImportError:
        print("SKIPPED: numpy is missing; install python3-numpy (scripts/deps.sh does as root)")
        return 77
    EXE = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(7)
    pores = rng.random((6, 12, 14)) < 0.75
    solid_in_mask = rng.random(pores.shape) < 0.5
    # Binary: 255 phase, 0 elsewhere (int8 and bool hold 1 for the phase: non-zero is phase).
    # Mask mode: 128 phase, 255 mask outside the phase, 0 outside the mask.
    binary = np.where(pores, 255, 0)
    mask = np.where(pores, 128, np.where(solid_in_mask, 255, 0))
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as d:
        for mode, volume in (("binary", binary), ("mask", mask)):
            for rank in (3, 2):
                vol = volume if rank == 3 else volume[2]
                for dtype in DTYPES:
                    if dtype in ("bool", "int8"):
                        if mode == "mask":
                            continue
                        vol_d = (vol != 0).astype(dtype)
                    else:
                        vol_d = vol.astype(dtype)
                    typed = os.path.join(d, "typed.img")
                    write_typed(typed, vol_d.astype(np.uint8))
                    expected = run(d, "typed", typed)
                    assert expected[0] == 0, expected
                    for order in ("C", "F"):
                        for endian in ("<", ">"):
                            a = vol_d.astype(np.dtype(dtype).newbyteorder(endian))
                            a = np.asfortranarray(a) if order == "F" else np.ascontiguousarray(a)
                            # The content decides, not the name.
                            path = os.path.join(d, "array.img")
                            with open(path, "wb") as f:
                                np.save(f, a)
                            got = run(d, "npy", path)
                            checked += 1
                            what = f"{mode} {rank}-D {dtype} {order} {endian}"
                            if got[0] != 0 or got[3] != expected[3] or got[4] != expected[4]:
                                failures += 1
                                print(f"FAIL {what}: exit {got[0]}, {got[2]!r}")
                            conversion = [line for line in got[1] if line.startswith("Conversion")]
                            wider = dtype not in ("bool", "uint8")
                            if bool(conversion) != wider:
                                failures += 1
                                print(f"FAIL {what}: conversion lines {conversion}")
        # Refusals: values outside 0 to 255, a dtype that is not an integer.
        path = os.path.join(d, "wide.npy")
        np.save(path, np.where(pores, 65535, 0).astype(np.uint16))
        code, console, errors, _, _ = run(d, "wide", path)
        if (code != 1 or console[-1] != "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]"
                or "two values, 0 and 65535" not in errors):
            failures += 1
            print(f"FAIL 0/65535: exit {code}, {console}, {errors!r}")
        np.save(path, pores.astype(np.float32))
        code, console, errors, _, _ = run(d, "float", path)
        if code != 1 or "NUMPY ARRAYS OF TYPE '<f4' ARE NOT ACCEPTED" not in console[-1]:
            failures += 1
            print(f"FAIL float32: exit {code}, {console}")
    print(f"{checked} arrays against their typed files, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
