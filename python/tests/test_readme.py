"""The Python sessions of the README and the documents work as shown, each
in a fresh process on the simulator's default devices, from the sources."""
import os
import re

import pytest
from conftest import SOURCE_DIR, run_python

PAGES = [SOURCE_DIR / "README.md", *sorted((SOURCE_DIR / "docs").glob("*.md"))]
SESSIONS = [
    pytest.param(session, id=f"{page.name}-{n}")
    for page in PAGES
    for n, session in enumerate(re.findall(r"```pycon\n(.*?)```", page.read_text(), re.S))
]


def test_the_documents_hold_a_session():
    assert SESSIONS


@pytest.mark.parametrize("session", SESSIONS)
def test_the_session_works_as_shown(tmp_path, session):
    examples = len(re.findall(r"^>>> ", session, re.M))
    (tmp_path / "session.txt").write_text(session)
    env = {k: v for k, v in os.environ.items() if k != "PLXSIM_DEVICES"}
    result = run_python("-m", "doctest", "-v", str(tmp_path / "session.txt"), env=env, cwd=SOURCE_DIR)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"{examples} passed and 0 failed" in result.stdout
