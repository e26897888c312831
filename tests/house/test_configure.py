"""scripts/configure.sh: SRC_WERROR and the options given take effect in a build folder configured
without them, and a folder configured before is left alone otherwise."""
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VENV = Path(sys.executable).parent.parent  # the environment running the tests has cmake and ninja


def configure(build, werror=None, inplace="OFF"):
    env = {key: value for key, value in os.environ.items() if key != "SRC_WERROR"}
    if werror is not None:
        env["SRC_WERROR"] = werror
    subprocess.run([str(ROOT / "scripts" / "configure.sh"), str(ROOT), str(build), str(VENV),
                    "-DSRC_INPLACE=%s" % inplace, "-DSRC_TEST_MODULES=OFF"], env=env, check=True, timeout=300)


def cached(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


def compiles_with_werror(build):
    commands = subprocess.run([str(VENV / "bin" / "ninja"), "-C", str(build), "-t", "commands", "src_core"],
                              capture_output=True, text=True, check=True, timeout=60).stdout
    compiles = [line for line in commands.splitlines() if " -c " in line]
    assert compiles
    return all(" -Werror" in line for line in compiles)


def test_src_werror_takes_effect_in_a_folder_configured_without_it(tmp_path):
    build = tmp_path / "build"
    configure(build)
    assert not compiles_with_werror(build)
    configure(build)                  # unset: the folder keeps what it has
    assert not compiles_with_werror(build)
    configure(build, werror="ON")
    assert compiles_with_werror(build)
    configure(build)
    assert compiles_with_werror(build)
    configure(build, werror="OFF")
    assert not compiles_with_werror(build)


def test_an_option_given_takes_effect_in_a_folder_configured_otherwise(tmp_path):
    # A folder a wheel was built in holds SRC_INPLACE=OFF; the in-place build puts it back.
    build = tmp_path / "build"
    configure(build)
    stamp = (build / "build.ninja").stat().st_mtime_ns
    configure(build)                  # the same options: left alone
    assert (build / "build.ninja").stat().st_mtime_ns == stamp
    configure(build, inplace="ON")
    assert cached(build, "SRC_INPLACE") == "ON"
    assert cached(build, "SRC_TEST_MODULES") == "OFF"
