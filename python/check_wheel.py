"""The platform wheel as a user receives it: made (python/make_wheel.cmake),
installed with pip into a fresh virtual environment, and run there from
another directory with no variable of the project set and nothing else on
the path: `python -m talvex scan` and a DMA read of the simulated board's
sample sequence, with the package, the library, the event layer and the
simulator all from the environment. Then the simulator beside the package
gives way to a bridge library named with TALVEX_BRIDGE_LIBRARY.

Usage: python3 check_wheel.py WORK CMAKE make_wheel.cmake -DNAME=VALUE..."""
import os
import shutil
import subprocess
import sys
import venv
from pathlib import Path

work, cmake, script, *definitions = sys.argv[1:]
work = Path(work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)


def run(*command, env=None, cwd=None):
    result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        sys.exit(f"failed (exit {result.returncode}): {' '.join(map(str, command))}\n{result.stdout}{result.stderr}")
    return result.stdout


run(cmake, *definitions, f"-DOUT={work / 'dist'}", "-P", script)
(wheel,) = (work / "dist").glob("talvex-*-py3-none-*.whl")

environment = work / "venv"
venv.create(environment, with_pip=True)
python = environment / "bin" / "python"
run(python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir", "--disable-pip-version-check",
    str(wheel))

# Nothing of the project's in the environment: no library directory, no
# bridge library, no simulator devices, no search path or Python path.
clean = {k: v for k, v in os.environ.items()
         if not k.startswith(("TALVEX_", "PLXSIM_")) and k not in ("LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONHOME")}
elsewhere = work / "elsewhere"
elsewhere.mkdir()

scan = run(python, "-m", "talvex", "scan", env=clean, cwd=elsewhere)
expected = ("Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n"
            "Board # - 2 : Bus - 2 : Slot - 8 : SSID - 3100 : Type - TALVEX-HSI32\n")
assert scan == expected, scan

PROBE = """
import os, talvex
from talvex import _loader
assert [b.model for b in talvex.find_boards()] == ["TALVEX-DIO32", "TALVEX-HSI32"]
with talvex.Board(1) as board, board.open_channel(0) as channel:
    board.clear_input()
    words = channel.read_words(100000)
assert list(words) == list(range(100000)), "not the sample sequence"
event = talvex.Event()
event.close()
package = os.path.dirname(os.path.realpath(talvex.__file__))
print(package)
for name in ("talvex_64", "talvex_events", "PlxApi_5.22_64"):
    print(name, sorted(_loader.mapped_files(_loader.file_name(name))))
"""
lines = run(python, "-c", PROBE, env=clean, cwd=elsewhere).splitlines()
package = Path(lines[0])
site_packages = Path(run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])").strip()).resolve()
assert package == site_packages / "talvex", (package, site_packages)
for line in lines[1:]:
    name, mapped = line.split(" ", 1)
    assert mapped == str([str(package / ("lib" + name + ".so"))]), line
print("in a fresh environment: scan, 100000 words of the sample sequence, every library from the wheel")

# A machine with boards names its vendor's library: a copy of the
# simulator elsewhere stands in for it, and is then the only bridge library.
# (The stand-in, unlike the vendor's library, needs the event layer: it
# finds the wheel's through LD_LIBRARY_PATH.)
vendor = work / "vendor"
vendor.mkdir()
shutil.copy(package / "libPlxApi_5.22_64.so", vendor / "libPlxApi_5.22_64.so")
named = dict(clean, TALVEX_BRIDGE_LIBRARY=str(vendor / "libPlxApi_5.22_64.so"), LD_LIBRARY_PATH=str(package))
lines = run(python, "-c", PROBE, env=named, cwd=elsewhere).splitlines()
assert lines[3] == "PlxApi_5.22_64 " + str([str((vendor / "libPlxApi_5.22_64.so").resolve())]), lines[3]
print("TALVEX_BRIDGE_LIBRARY: the named bridge library in place of the wheel's simulator")
shutil.rmtree(work)
print("platform wheel: ok")
