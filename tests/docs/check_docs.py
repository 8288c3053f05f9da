"""The documents as a reader uses them: every code block of README.md, NEWS.md
and docs/*.md that is meant to be run or compiled is run or compiled, and
every link between them leads to a file (and heading) that is there.

Each fenced block says what it is in its info string (docs/building.md
lists them):
  c, cpp                a program (with main) is compiled, linked through
                        pkg-config and run through plxsim-run; any other
                        block is compiled as the body of a function
  python, pycon         run through plxsim-run (a session as a doctest)
  sh                    run with bash -e -o pipefail in the page's folder
  cmake                 a consumer's CMakeLists.txt, configured and built
                        (file=CMakeLists.txt: for a later sh block)
  sh ci                 the project's own build commands: the presets,
                        scripts and options they name must exist
  bat windows-sdk       Windows lines, each one of README-Windows.txt
  text, console-output  shown only
  sh lab, python lab    for the lab's own machines (a Tango database, root,
                        systemd, a network): shown; tango.deployment runs
                        these steps in network namespaces
file=NAME writes the block to NAME in the page's folder instead. Blocks run
in the order of their page, in a folder of the page's own, against a tree
that cmake --install put into a prefix P: $P/bin first on a plain PATH,
PKG_CONFIG_PATH, CMAKE_PREFIX_PATH and PYTHONPATH of P, and nothing else of
the project's set (no LD_LIBRARY_PATH, no PLXSIM_DEVICES). An indented code
block is refused, but for the README's two set-up commands (tests/setup
checks them).

Usage: check_docs.py SOURCE_DIR BUILD_DIR WORK"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE_DIR, BUILD_DIR, WORK = (Path(arg).resolve() for arg in sys.argv[1:4])
PREFIX = WORK / "prefix"
SETUP_COMMANDS = {
    "bash scripts/setup.sh main && cmake -S . -B build -DTALVEX_BUILD_TESTS=OFF && cmake --build build -j && "
    "build/bin/talvex demo",
    "bash scripts/setup.sh tests && bash scripts/test-all.sh",
}
SHOWN = {"text", "console-output"}
# A document that the README links to and that lands with the platform
# layer's own change; its link is checked once it is there.
C_FRAGMENT_HEAD = "".join(
    f"#include <{h}>\n"
    for h in ("stddef.h", "stdint.h", "stdio.h", "string.h", "talvex.h", "talvex_status.h", "talvex_events.h",
              "plxsim.h")
)
CXX_FRAGMENT_HEAD = "".join(
    f"#include <{h}>\n" for h in ("cstdint", "cstdio", "iostream", "span", "vector", "talvex.hpp", "talvex_events.h")
)
FRAGMENT_WARNINGS = ["-Wall", "-Wextra", "-Werror", "-Wno-unused-variable", "-Wno-unused-but-set-variable",
                     "-Wno-unused-function"]

failures = []
counts = {}


def fail(where, message):
    failures.append(f"{where}: {message}")


def pages():
    found = [SOURCE_DIR / "README.md", SOURCE_DIR / "NEWS.md"] + sorted((SOURCE_DIR / "docs").glob("*.md"))
    return [page for page in found if page.exists()]


# ---- Reading a page -----------------------------------------------------------

def blocks(text):
    """(line number, info string, code) of every fenced block, and the
    indented code blocks as (line number, None, code)."""
    lines = text.split("\n")
    found = []
    i = 0
    previous = ""  # the last non-blank line outside blocks
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^( *)(```+)(.*)$", line)
        if fence:
            indent, ticks, info = len(fence.group(1)), fence.group(2), fence.group(3).strip()
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and not re.match(rf"^ {{0,{indent + 3}}}{ticks}\s*$", lines[i]):
                body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
                i += 1
            found.append((start, info, "\n".join(body) + "\n"))
            i += 1
            previous = "```"
            continue
        in_list = re.match(r"^\s*([-*]|\d+\.)\s", previous) or (previous.startswith("  ") and previous.strip())
        if line.startswith("    ") and i > 0 and lines[i - 1].strip() == "" and not in_list and previous:
            start = i + 1
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                body.append(lines[i][4:])
                i += 1
            while body and body[-1] == "":
                body.pop()
            found.append((start, None, "\n".join(body) + "\n"))
            continue
        if line.strip():
            previous = line
        i += 1
    return found


def slug(heading):
    """A heading's anchor, as GitHub makes it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    text = re.sub(r"```.*?```", "", page.read_text(), flags=re.S)
    return {slug(m) for m in re.findall(r"^#+ (.+)$", text, re.M)}


def check_links(page):
    text = page.read_text()
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    prose = re.sub(r"`[^`\n]*`", "", prose)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"^[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        where = f"{page.relative_to(SOURCE_DIR)}: link {target}"
        destination = (page.parent / path).resolve() if path else page
        if not destination.exists():
            fail(where, "leads nowhere")
            continue
        counts["links"] = counts.get("links", 0) + 1
        if anchor and destination.suffix == ".md" and anchor not in anchors(destination):
            fail(where, f"no heading #{anchor} in {destination.name}")


# ---- Running a block ------------------------------------------------------------

def environment(folder):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TALVEX_", "PLXSIM_", "LD_", "PYTHON", "CMAKE_", "PKG_CONFIG"))}
    env.update({
        "P": str(PREFIX),
        "PATH": f"{PREFIX / 'bin'}:/usr/local/bin:/usr/bin:/bin",
        "PKG_CONFIG_PATH": str(PREFIX / "lib" / "pkgconfig"),
        "CMAKE_PREFIX_PATH": str(PREFIX),
        "PYTHONPATH": str(PREFIX / "lib" / "python"),
        "PYTHONDONTWRITEBYTECODE": "1",
        "HOME": str(folder),
    })
    return env


def run(where, command, folder, timeout=300):
    result = subprocess.run(command, cwd=folder, env=environment(folder), capture_output=True, text=True,
                            timeout=timeout)
    if result.returncode != 0:
        shown = command if isinstance(command, str) else " ".join(map(str, command))
        fail(where, f"{shown}\nexit {result.returncode}\n{result.stdout}{result.stderr}")
        return False
    return True


def pkg_config(folder, *args):
    result = subprocess.run(["pkg-config", *args, "talvex"], env=environment(folder), capture_output=True,
                            text=True, check=True)
    return result.stdout.split()


def compile_c(where, code, folder, n, cxx):
    name = f"block{n}"
    source = folder / (name + (".cpp" if cxx else ".c"))
    compiler = "c++" if cxx else "cc"
    standard = "-std=c++20" if cxx else "-std=c11"
    if re.search(r"\bint\s+main\s*\(", code):
        source.write_text(code)
        link = pkg_config(folder, "--cflags", "--libs") + ["-Wl,-rpath," + str(PREFIX / "lib")]
        if run(where, [compiler, standard, "-Wall", "-Wextra", "-Werror", "-o", name, source.name, *link], folder):
            run(where, ["plxsim-run", f"./{name}"], folder)
        return
    head = CXX_FRAGMENT_HEAD if cxx else C_FRAGMENT_HEAD
    source.write_text(f"{head}\nvoid fragment{n}(void);\nvoid fragment{n}(void) {{\n{code}}}\n")
    run(where, [compiler, "-std=c++20" if cxx else "-std=c99", *FRAGMENT_WARNINGS, "-c", source.name,
                *pkg_config(folder, "--cflags")], folder)


def build_cmake_fragment(where, code, folder, n):
    project = folder / f"cmake{n}"
    project.mkdir()
    targets = sorted(set(re.findall(r"target_link_libraries\(\s*(\w+)", code)))
    (project / "main.c").write_text("int main(void) { return 0; }\n")
    head = "cmake_minimum_required(VERSION 3.25)\nproject(docs_fragment LANGUAGES C CXX)\n"
    head += "".join(f"add_executable({target} main.c)\n" for target in targets)
    (project / "CMakeLists.txt").write_text(head + code)
    if run(where, ["cmake", "-S", str(project), "-B", str(project / "build")], folder):
        run(where, ["cmake", "--build", str(project / "build")], folder)


def presets():
    data = json.loads((SOURCE_DIR / "CMakePresets.json").read_text())
    return {kind: {p["name"] for p in data.get(kind, [])}
            for kind in ("configurePresets", "buildPresets", "testPresets", "packagePresets")}


def cache_options():
    names = set()
    for listfile in list(SOURCE_DIR.rglob("CMakeLists.txt")) + list((SOURCE_DIR / "cmake").glob("*.cmake")) + \
            list((SOURCE_DIR / "tools").rglob("*.cmake")):
        if "build" in listfile.relative_to(SOURCE_DIR).parts[:1]:
            continue
        text = listfile.read_text()
        names |= set(re.findall(r"\boption\((\w+)", text))
        names |= set(re.findall(r"\bset\((\w+)\s[^)]*\bCACHE\b", text))
    return names


def check_ci(where, code):
    """The project's own build commands: what they name must be there."""
    known = presets()
    options = cache_options()
    joined = re.sub(r"\\\n\s*", " ", code)
    for line in joined.splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        for command in re.split(r"&&|;|\|\|", line):
            words = shlex.split(command)
            if not words:
                continue
            if words[0] in ("cmake", "ctest", "cpack") and "--preset" in words:
                preset = words[words.index("--preset") + 1]
                kind = {"ctest": "testPresets", "cpack": "packagePresets"}.get(words[0], "configurePresets")
                if words[0] == "cmake" and "--build" in words:
                    kind = "buildPresets"
                if preset not in known[kind]:
                    fail(where, f"{command.strip()}: no {kind[:-1]} named {preset} in CMakePresets.json")
            for word in words:
                option = re.match(r"^-D(\w+)=", word)
                if option and not option.group(1).startswith("CMAKE_") and option.group(1) not in options:
                    fail(where, f"{command.strip()}: the build has no option {option.group(1)}")
                if word.startswith("scripts/") and not (SOURCE_DIR / word).exists():
                    fail(where, f"{command.strip()}: no {word}")


def windows_readme():
    """README-Windows.txt of the 64-bit SDK, made from its template."""
    text = (SOURCE_DIR / "packaging" / "windows" / "README-Windows.txt.in").read_text()
    version = re.search(r"project\(talvex\s+VERSION\s+([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
    values = {"PROJECT_VERSION": version, "TALVEX_BITS": "64", "TALVEX_LIBRARY_NAME": "talvex_64",
              "TALVEX_PLXAPI_NAME": "PlxApi_5.22_64", "TALVEX_MINGW_TRIPLE": "x86_64-w64-windows-gnu",
              "TALVEX_MINGW_HOST": "x86_64-w64-mingw32"}
    return re.sub(r"@(\w+)@", lambda m: values.get(m.group(1), m.group(0)), text)


def run_page(page, folder):
    name = str(page.relative_to(SOURCE_DIR))
    text = page.read_text()
    check_links(page)
    for n, (line, info, code) in enumerate(blocks(text)):
        where = f"{name}:{line}"
        if info is None:
            if not (name == "README.md" and code.strip() in SETUP_COMMANDS):
                fail(where, "an indented code block: fence it, with an info string that says what it is")
            counts["set-up commands"] = counts.get("set-up commands", 0) + 1
            continue
        words = info.split()
        if not words:
            fail(where, "a fenced block without an info string")
            continue
        language = words[0]
        flags = {w for w in words[1:] if "=" not in w}
        attributes = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        kind = " ".join([language, *sorted(flags)])
        counts[kind] = counts.get(kind, 0) + 1
        if language in SHOWN or (flags == {"lab"} and language in ("sh", "python")):
            continue
        if "file" in attributes:
            (folder / attributes["file"]).write_text(code)
            continue
        if language in ("c", "cpp") and not flags:
            compile_c(where, code, folder, n, language == "cpp")
        elif language == "python" and not flags:
            (folder / f"block{n}.py").write_text(code)
            run(where, ["plxsim-run", "python3", f"block{n}.py"], folder)
        elif language == "pycon" and not flags:
            (folder / f"session{n}.txt").write_text(code)
            run(where, ["plxsim-run", "python3", "-m", "doctest", f"session{n}.txt"], folder)
        elif language == "sh" and not flags:
            (folder / f"block{n}.sh").write_text(code)
            run(where, ["bash", "-e", "-o", "pipefail", f"block{n}.sh"], folder)
        elif language == "sh" and flags == {"ci"}:
            check_ci(where, code)
        elif language == "cmake" and not flags:
            build_cmake_fragment(where, code, folder, n)
        elif language == "bat" and flags == {"windows-sdk"}:
            readme = windows_readme()
            for command in filter(None, (c.strip() for c in code.splitlines())):
                if command not in readme:
                    fail(where, f"not a line of README-Windows.txt: {command}")
        else:
            fail(where, f"a block of unknown kind ```{info}")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(PREFIX)], check=True, capture_output=True)
    for page in pages():
        folder = WORK / "pages" / page.stem
        folder.mkdir(parents=True)
        run_page(page, folder)
    print("documents:", ", ".join(f"{count} {kind}" for kind, count in sorted(counts.items())))
    if failures:
        print(f"{len(failures)} failed:\n" + "\n\n".join(failures))
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    print("documents: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
