"""The module's __version__ is the project's version (project(VERSION) of CMakeLists.txt, which
CTest passes) and the one the program prints."""
import os
import subprocess

import pytest

from conftest import program


def test_version_is_the_projects_and_the_programs(tortuosity):
    expected = os.environ.get("TORTUOSITY_PROJECT_VERSION")
    if not expected:
        pytest.skip("TORTUOSITY_PROJECT_VERSION is not set (run the tests through CTest)")
    assert tortuosity.__version__ == expected
    line = subprocess.run([program("TORTUOSITY_EXE"), "--version"], capture_output=True,
                          text=True, check=True).stdout
    assert line == f"tortuosity {tortuosity.__version__}\n"
