"""scripts/setup.sh against a stand-in machine: dpkg, dpkg-query, apt-get,
npm and id are small programs of the test that keep the machine's state in
files and log every call, so that each case can say what the script ran,
printed and left installed, as root and as anyone else."""
import os
import re
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SCRIPT = REPO / "scripts" / "setup.sh"

STUBS = {
    # Installed packages are lines of $MACHINE/installed, foreign
    # architectures lines of $MACHINE/arches.
    "dpkg-query": r"""
        name=${@: -1}
        grep -qx -- "$name" "$MACHINE/installed" && printf 'install ok installed' && exit 0
        exit 1
    """,
    "dpkg": r"""
        echo "dpkg $*" >>"$MACHINE/log"
        case $1 in
          --print-architecture) echo amd64 ;;
          --print-foreign-architectures) cat "$MACHINE/arches" ;;
          --add-architecture) echo "$2" >>"$MACHINE/arches" ;;
        esac
    """,
    "apt-get": r"""
        echo "apt-get $*" >>"$MACHINE/log"
        if [ "$1" = install ]; then
          for p in "$@"; do
            case $p in -*|install) ;; *:i386) grep -qx i386 "$MACHINE/arches" || exit 100
                                           echo "$p" >>"$MACHINE/installed" ;;
                       *) echo "$p" >>"$MACHINE/installed" ;; esac
          done
        fi
    """,
    # npm works where the machine has its own ($MACHINE/own-npm, as a
    # Node.js from its vendor brings) or Debian's npm is installed.
    "npm": r"""
        if [ "$1" = --version ]; then
          [ -e "$MACHINE/own-npm" ] || grep -qx npm "$MACHINE/installed" || exit 127
          echo 10.0.0; exit 0
        fi
        echo "npm $*" >>"$MACHINE/log"
        mkdir -p "$3/node_modules"
    """,
    "id": r"""echo "$MACHINE_UID" """,
}


def packages(script_text, set_name):
    """The Debian packages of a set as the script lists them."""
    body = re.search(rf"^apt_{set_name}=\((.*?)^\)", script_text, re.S | re.M).group(1)
    return [word for line in body.splitlines() for word in line.split("#")[0].split()]


def npm_directories(script_text, set_name):
    """The npm directories of a set as the script lists them."""
    body = re.search(rf"^npm_{set_name}=\((.*?)\)", script_text, re.S | re.M).group(1)
    return [word for line in body.splitlines() for word in line.split("#")[0].split()]


SCRIPT_TEXT = SCRIPT.read_text()
MAIN = packages(SCRIPT_TEXT, "main")
TESTS = packages(SCRIPT_TEXT, "tests")
NPM_MAIN = npm_directories(SCRIPT_TEXT, "main")
NPM_TESTS = npm_directories(SCRIPT_TEXT, "tests")


@pytest.fixture
def machine(tmp_path):
    """A machine with nothing installed, no foreign architecture, root."""
    stubs = tmp_path / "bin"
    stubs.mkdir()
    for name, body in STUBS.items():
        path = stubs / name
        path.write_text("#!/bin/bash\n" + textwrap.dedent(body).strip() + "\n")
        path.chmod(0o755)
    for name in ("installed", "arches", "log"):
        (tmp_path / name).write_text("")
    return tmp_path


@pytest.fixture
def repo(tmp_path):
    """A copy of the script beside copies of its npm directories, none of
    them installed: so that what this repository's own directories hold
    changes nothing."""
    copy = tmp_path / "repo"
    (copy / "scripts").mkdir(parents=True)
    shutil.copy(SCRIPT, copy / "scripts" / "setup.sh")
    for directory in NPM_MAIN + NPM_TESTS:
        (copy / directory).mkdir(parents=True)
        for name in ("package.json", "package-lock.json"):
            shutil.copy(REPO / directory / name, copy / directory / name)
    return copy


def npm_ci(directories):
    return [f"npm ci --prefix {d} --no-audit --no-fund" for d in directories]


def run(machine, *args, uid=0, repo=REPO):
    env = dict(os.environ, PATH=f"{machine / 'bin'}:{os.environ['PATH']}", MACHINE=str(machine),
               MACHINE_UID=str(uid))
    result = subprocess.run(["bash", str(repo / "scripts" / "setup.sh"), *args], env=env,
                            capture_output=True, text=True, timeout=60)
    return result, (machine / "log").read_text().splitlines()


def changes(log):
    """The calls that change the machine."""
    return [line for line in log if not re.match(r"dpkg --print-", line)]


def install_line(names):
    return "apt-get install -y --no-install-recommends " + " ".join(names)


def test_each_set_lists_only_packages_debian_knows_by_name():
    for name in MAIN + TESTS:
        assert re.fullmatch(r"[a-z0-9][a-z0-9+.-]+(:[a-z0-9]+)?", name), name
    assert not set(MAIN) & set(TESTS), "a package is in both sets"


MAIN_BUT_NPM = [p for p in MAIN if p != "npm"]


@pytest.mark.parametrize(
    "case, installed, own_npm, npm_done, arches, uid, args, code, calls, says",
    [
        # As root: what is missing, after one apt-get update; then the npm
        # directories, with the npm just installed.
        ("root installs what main lacks", ["cmake", "make"], False, False, [], 0, ["main"], 0,
         ["apt-get update", install_line([p for p in MAIN if p not in ("cmake", "make")])] + npm_ci(NPM_MAIN),
         "installing"),
        ("tests includes main and adds the i386 architecture first", [], False, False, [], 0, ["tests"], 0,
         ["dpkg --add-architecture i386", "apt-get update", install_line(MAIN + TESTS)] + npm_ci(NPM_MAIN + NPM_TESTS),
         "adding the i386"),
        ("a known architecture is not added again", [], False, False, ["i386"], 0, ["tests"], 0,
         ["apt-get update", install_line(MAIN + TESTS)] + npm_ci(NPM_MAIN + NPM_TESTS), "installing"),
        # A machine with a working npm of its own: Debian's npm, which would
        # clash with it, is not installed, and that npm installs the
        # directories.
        ("a working npm of the machine's own is used", [], True, False, [], 0, ["main"], 0,
         ["apt-get update", install_line(MAIN_BUT_NPM)] + npm_ci(NPM_MAIN), "installing"),
        ("with a working npm, main lacks only its npm directories", MAIN_BUT_NPM, True, False, [], 0, ["main"], 0,
         npm_ci(NPM_MAIN), "npm ci in"),
        ("nothing missing: no update, no install", MAIN, False, True, [], 0, ["main"], 0, [], "nothing to install for main"),
        # Anyone else: the exact commands, and exit 1; nothing is run.
        ("not root: prints the commands", [], False, False, [], 1000, ["tests"], 1, [],
         " && ".join(["dpkg --add-architecture i386", "apt-get update", install_line(MAIN + TESTS)]
                     + npm_ci(NPM_MAIN + NPM_TESTS))),
        ("not root with nothing missing", MAIN, False, True, [], 1000, ["main"], 0, [], "nothing to install"),
        # Not root, with every Debian package there: the npm directories are
        # installed all the same, as npm needs no root.
        ("not root installs npm directories", MAIN_BUT_NPM, True, False, [], 1000, ["main"], 0, npm_ci(NPM_MAIN),
         "ready for main"),
        # A dry run says what it would run, and runs nothing.
        ("dry run", ["g++"], False, False, [], 0, ["--dry-run", "main"], 0, [],
         "\n".join("    " + c for c in [install_line([p for p in MAIN if p != "g++"])] + npm_ci(NPM_MAIN))),
        # A check (the test command's pre-flight) names what is missing,
        # runs nothing, and fails; with nothing missing it passes.
        ("check names what is missing", MAIN_BUT_NPM, False, False, [], 0, ["--check", "main"], 1, [],
         "setup: missing for main: the Debian packages npm; and npm ci in " + " ".join(NPM_MAIN)
         + "; bash scripts/setup.sh main installs them\n"),
        ("check of tests names its packages and main's", ["make"], True, False, ["i386"], 1000, ["--check", "tests"], 1,
         [], "setup: missing for main tests: the Debian packages "
         + " ".join(p for p in MAIN_BUT_NPM + TESTS if p != "make") + "; and npm ci in "
         + " ".join(NPM_MAIN + NPM_TESTS) + "; bash scripts/setup.sh tests installs them\n"),
        ("check with nothing missing", MAIN, False, True, [], 1000, ["--check", "main"], 0, [],
         "setup: nothing to install for main\n"),
        ("unknown set", [], False, False, [], 0, ["everything"], 2, [], "unknown set or option 'everything'"),
        ("no set", [], False, False, [], 0, [], 2, [], "usage:"),
    ],
)
def test_setup(machine, repo, case, installed, own_npm, npm_done, arches, uid, args, code, calls, says):
    (machine / "installed").write_text("".join(p + "\n" for p in installed))
    (machine / "arches").write_text("".join(a + "\n" for a in arches))
    if own_npm:
        (machine / "own-npm").write_text("")
    if npm_done:  # the npm directories installed, and recorded, by an earlier run
        first, _ = run(machine, "main", repo=repo)
        assert first.returncode == 0 and (machine / "installed").read_text().splitlines() == installed
        (machine / "log").write_text("")
    result, log = run(machine, *args, uid=uid, repo=repo)
    assert result.returncode == code, result.stdout + result.stderr
    assert changes(log) == calls
    assert says in result.stdout + result.stderr


@pytest.mark.parametrize("sets", [["main"], ["tests"], ["main", "tests"]])
def test_a_second_run_installs_nothing(machine, repo, sets):
    first, _ = run(machine, *sets, repo=repo)
    assert first.returncode == 0, first.stderr
    (machine / "log").write_text("")
    second, log = run(machine, *sets, repo=repo)
    assert second.returncode == 0, second.stderr
    assert changes(log) == []
    assert "nothing to install" in second.stdout


@pytest.mark.parametrize("uid", [0, 1000], ids=["root", "not root"])
def test_npm_directories_are_installed_from_their_lock_file_once(machine, tmp_path, uid):
    # A copy of the script with one npm directory in the main set.
    repo = tmp_path / "repo"
    (repo / "scripts").mkdir(parents=True)
    (repo / "web").mkdir()
    (repo / "web" / "package.json").write_text("{}\n")
    (repo / "web" / "package-lock.json").write_text('{"lockfileVersion": 3}\n')
    script = re.sub(r"^npm_main=\(.*?\)", "npm_main=(web)", SCRIPT_TEXT, count=1, flags=re.S | re.M)
    assert "npm_main=(web)" in script
    (repo / "scripts" / "setup.sh").write_text(script)
    (machine / "installed").write_text("".join(p + "\n" for p in MAIN))

    result, log = run(machine, "main", uid=uid, repo=repo)
    assert result.returncode == 0, result.stderr
    assert changes(log) == ["npm ci --prefix web --no-audit --no-fund"]

    (machine / "log").write_text("")
    result, log = run(machine, "main", uid=uid, repo=repo)
    assert changes(log) == [] and "nothing to install" in result.stdout

    (repo / "web" / "package-lock.json").write_text('{"lockfileVersion": 3, "packages": {}}\n')
    result, log = run(machine, "main", uid=uid, repo=repo)
    assert changes(log) == ["npm ci --prefix web --no-audit --no-fund"]


@pytest.mark.parametrize("lacking", [["wine64"], []], ids=["a package missing", "nothing missing"])
def test_the_test_command_checks_the_machine_before_it_builds(machine, repo, lacking):
    """scripts/test-all.sh's pre-flight: with a package of the tests' set
    missing it names it and stops before the first build; with nothing
    missing it goes on to build (a stand-in cmake that stops the run)."""
    shutil.copy(REPO / "scripts" / "test-all.sh", repo / "scripts" / "test-all.sh")
    cmake = machine / "bin" / "cmake"
    cmake.write_text('#!/bin/bash\necho "cmake $*" >>"$MACHINE/log"\nexit 3\n')
    cmake.chmod(0o755)
    (machine / "installed").write_text("".join(p + "\n" for p in MAIN + TESTS if p not in lacking))
    (machine / "arches").write_text("i386\n")
    first, _ = run(machine, "main", repo=repo)  # the npm directories, recorded as installed
    assert first.returncode == 0, first.stderr
    (machine / "log").write_text("")

    env = dict(os.environ, PATH=f"{machine / 'bin'}:{os.environ['PATH']}", MACHINE=str(machine), MACHINE_UID="1000")
    result = subprocess.run(["bash", str(repo / "scripts" / "test-all.sh")], env=env, capture_output=True,
                            text=True, timeout=60)
    builds = [line for line in changes((machine / "log").read_text().splitlines()) if line.startswith("cmake")]
    if lacking:
        assert result.returncode == 1, result.stdout + result.stderr
        assert "setup: missing for main tests: the Debian packages wine64; bash scripts/setup.sh tests installs them" \
            in result.stderr
        assert builds == []
    else:
        assert result.returncode == 3, result.stdout + result.stderr
        assert builds == ["cmake --preset ci"]


def test_the_documents_give_the_scripts_sets_and_the_readme_its_two_commands():
    building = (REPO / "docs" / "building.md").read_text()
    table = dict(re.findall(r"^\| `(\w+)` \| (.*) \|$", building, re.M))
    listed = {name: re.findall(r"`([^`]+)`", text) for name, text in table.items() if name in ("main", "tests")}
    assert listed == {"main": MAIN, "tests": ["main"] + TESTS}
    for directory in NPM_MAIN + NPM_TESTS:
        assert f"`{directory}`" in building, directory

    readme = (REPO / "README.md").read_text()
    commands = re.findall(r"^    (bash scripts/setup\.sh .*)$", readme, re.M)
    assert commands[:2] == [
        "bash scripts/setup.sh main && cmake -S . -B build -DTALVEX_BUILD_TESTS=OFF && "
        "cmake --build build -j && build/bin/talvex demo",
        "bash scripts/setup.sh tests && bash scripts/test-all.sh",
    ]
    ci = (REPO / ".ci" / "run").read_text()
    assert re.search(r"^bash scripts/setup\.sh tests$", ci, re.M)
    assert re.search(r"^exec bash scripts/test-all\.sh$", ci, re.M)
