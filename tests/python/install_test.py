#!/usr/bin/env python3
"""The README's install command: a virtual environment that sees the system's NumPy, then
`pip install --no-build-isolation` of the source tree with no package index; the package must
then import from outside the tree with its type stubs and compute. Exits 77 (skipped) without venv or pip.

Usage: install_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile


def main():
    source = sys.argv[1]
    try:
        import ensurepip  # noqa: F401  (python3-venv)
    except ImportError:
        print("SKIPPED: the interpreter has no venv with pip (python3-venv, python3-pip)")
        return 77
    with tempfile.TemporaryDirectory() as d:
        venv = os.path.join(d, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        python = os.path.join(venv, "bin", "python")
        subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                        "--quiet", source], check=True)
        check = ("import numpy, tortuosity\n"
                 "from importlib.metadata import version\n"
                 "assert version('tortuosity') == tortuosity.__version__, tortuosity.__version__\n"
                 "assert tortuosity.__file__.startswith(sys.argv[1]), tortuosity.__file__\n"
                 "import os, inspect\n"
                 "folder = os.path.dirname(tortuosity.__file__)\n"
                 "assert {'py.typed', '__init__.pyi'} <= set(os.listdir(folder)), folder\n"
                 "assert 'points' in inspect.signature(tortuosity.measure).parameters\n"
                 "d = tortuosity.chamfer_distance(numpy.eye(3, dtype=bool))\n"
                 "assert d.dtype == numpy.float64 and d[0, 2] == 2 ** 0.5, d\n"
                 "v = numpy.zeros((6, 6, 6), bool)\n"
                 "v[1:5, 1:5, 1:5] = True\n"
                 "m = tortuosity.measure(v, points=2, seed=1)\n"
                 "assert len(m.radii['radius']) >= 1, m\n")
        subprocess.run([python, "-c", "import sys\n" + check, venv], check=True, cwd=d)
    print("ok: installed, imported and computed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
