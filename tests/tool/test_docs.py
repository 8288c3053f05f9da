"""The manual page and the bash completion as cmake --install puts them: the
page renders with man -l, without a warning, and names every subcommand and
option that the tool's own --help shows; the completion offers them.

$TALVEX_TOOL is the tool, $TALVEX_BUILD_DIR its build tree."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

TOOL = os.environ.get("TALVEX_TOOL", "talvex")
BUILD_DIR = os.environ.get("TALVEX_BUILD_DIR", "")


def helps(*args):
    return subprocess.run([TOOL, *args, "--help"], capture_output=True, text=True, check=True, timeout=60).stdout


def subcommands():
    """The subcommands as talvex --help lists them."""
    listed = helps().split("Subcommands:\n", 1)[1]
    return re.findall(r"^  (\w+) ", listed, re.M)


def options(subcommand):
    """The option names as talvex SUBCOMMAND --help lists them."""
    listed = helps(subcommand).split("Options:\n", 1)[1]
    return re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", "\n".join(line.split("  ")[1] for line in listed.splitlines()
                                                                  if line.startswith("  -")))


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("installed")
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix), "--component", "tool"],
                   check=True, capture_output=True, timeout=120)
    return prefix


def test_the_tool_its_page_and_its_completion_are_installed(prefix):
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
    # With the tracing bridge library of talvex trace, in a folder of its own.
    tracers = [f for f in files if re.fullmatch(r"lib[^/]*(/[^/]+)?/talvex/trace/libPlxApi_5\.22_(64|32)\.so", f)]
    assert len(tracers) == 1, files
    files.remove(tracers[0])
    assert files == ["bin/talvex", "share/bash-completion/completions/talvex", "share/man/man1/talvex.1"]


@pytest.fixture(scope="module")
def page(prefix):
    if shutil.which("man") is None:
        pytest.fail("man is not installed (Debian: man-db)")
    result = subprocess.run(["man", "--warnings", "-l", str(prefix / "share/man/man1/talvex.1")],
                            capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MANWIDTH="200", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8"))
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return result.stdout


def test_the_page_renders_with_its_sections(page):
    assert page.startswith("TALVEX(1)")
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "SUBCOMMANDS", "NUMBERS", "FILES OF WORDS", "EXIT STATUS",
                    "ENVIRONMENT", "EXAMPLES", "SEE ALSO"):
        assert re.search(rf"^{section}$", page, re.M), section
    see_also = page.split("\nSEE ALSO\n", 1)[1]
    for reference in ("plxsim-run(1)", "TALVEX_FindBoards(3)", "PlxSim_Reset(3)"):
        assert reference in see_also


SOURCE_DIR = Path(__file__).resolve().parents[2]
# A variable that a program of the project reads by its name.
READ = re.compile(r"""\b(?:getenv|environment)\(\s*"([A-Z][A-Z0-9_]*)"\s*\)""")


def variables_read():
    """Every environment variable that the tool, the simulator and the tracer read."""
    names = set()
    for folder in ("tools", "sim", "trace", "src", "events", "bridge", "platform", "loader"):
        for source in (SOURCE_DIR / folder).rglob("*"):
            if source.suffix in (".cpp", ".h") and "node_modules" not in source.parts:
                names |= set(READ.findall(source.read_text()))
    # The library search variables that talvex trace prepends to (this
    # platform's and Windows' PATH, which the tool reads anyway).
    for source in (SOURCE_DIR / "platform" / "os").glob("programs_*.cpp"):
        names |= set(re.findall(r'library_search_variable\(\) \{ return "(\w+)"; \}', source.read_text()))
    return names


def test_the_environment_section_names_every_variable_the_programs_read(page):
    names = variables_read()
    assert {"PLXSIM_DEVICES", "PLXSIM_SHARED", "TALVEX_TRACE_BRIDGE", "TALVEX_TRACE_FILE"} <= names
    section = page.split("\nENVIRONMENT\n", 1)[1].split("\nEXAMPLES\n", 1)[0]
    listed = set(re.findall(r"^ {7}([A-Z][A-Z0-9_]*)\b", section, re.M))
    assert names - listed == set(), f"talvex(1) does not describe {sorted(names - listed)}"


@pytest.mark.parametrize("subcommand", subcommands())
def test_the_page_describes_every_subcommand_with_its_options(page, subcommand):
    section = re.search(rf"^   {subcommand}\n(.*?)(?=^   \w+\n|^[A-Z])", page, re.M | re.S)
    assert section, f"no section for {subcommand}"
    assert f"talvex {subcommand}" in section.group(1)
    for option in options(subcommand):
        assert re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", section.group(1)), (subcommand, option)


@pytest.mark.parametrize("subcommand", subcommands())
def test_each_help_has_one_exit_status_paragraph(subcommand):
    text = helps(subcommand)
    assert len(re.findall(r"Exit (codes|status):", text)) == 1, text


def complete(prefix, cwd, line):
    """What the completion offers for the line (completing its last word)."""
    script = prefix / "share/bash-completion/completions/talvex"
    program = f"""
        source {script}
        read -ra COMP_WORDS <<< "$LINE"
        [[ $LINE == *' ' ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))
        _talvex
        printf '%s\\n' "${{COMPREPLY[@]}}"
    """
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], cwd=cwd, capture_output=True,
                            text=True, timeout=60, env=dict(os.environ, LINE=line))
    assert result.returncode == 0, result.stderr
    return sorted(word for word in result.stdout.splitlines() if word)


def test_completion_offers_the_subcommands_and_the_tools_own_options(prefix, tmp_path):
    assert complete(prefix, tmp_path, "talvex ") == sorted(subcommands() + ["-h", "--help", "-V", "--version"])
    for subcommand in subcommands():
        assert complete(prefix, tmp_path, f"talvex {subcommand} -") == sorted(options(subcommand)), subcommand


@pytest.mark.parametrize(
    "line, offered",
    [
        ("talvex ca", ["capture"]),
        ("talvex s", ["scan", "send"]),
        ("talvex capture --f", ["--format"]),
        ("talvex capture --format ", ["bin", "csv"]),
        ("talvex send -f c", ["csv"]),
        ("talvex clear ", ["--board", "--help", "--json", "-b", "-h", "input", "output"]),
        ("talvex clear o", ["output"]),
        ("talvex send --in wo", ["words.bin", "words.csv"]),
        ("talvex capture -n 10 --out ", ["other.txt", "words.bin", "words.csv"]),
        ("talvex read --board ", []),
        ("talvex p", ["panel"]),
        ("talvex panel --p", ["--port"]),
        ("talvex panel --port ", []),
        ("talvex frobnicate ", []),
        ("talvex rec", ["record"]),
        ("talvex record --format ", ["bin", "csv", "hdf5"]),
        ("talvex record --out wo", ["words.bin", "words.csv"]),
        ("talvex h", ["help"]),
        ("talvex trace -- /bin/sh other", ["other.txt"]),  # the program's arguments: files
    ],
)
def test_completion_offers_what_each_place_takes(prefix, tmp_path, line, offered):
    for name in ("words.bin", "words.csv", "other.txt"):
        (tmp_path / name).write_text("")
    assert complete(prefix, tmp_path, line) == sorted(offered)


def test_completion_offers_commands_after_trace_dashes(prefix, tmp_path):
    offered = complete(prefix, tmp_path, "talvex trace --json -- ")
    assert "sh" in offered and "--summary" not in offered and "-o" not in offered
    assert "sh" in complete(prefix, tmp_path, "talvex trace -- s")
