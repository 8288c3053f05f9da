"""The README's Python session works as shown, in a fresh process on the
simulator's default devices."""
import os
import re

from conftest import SOURCE_DIR, run_python


def test_the_readme_session_works_as_shown(tmp_path):
    sessions = re.findall(r"```pycon\n(.*?)```", (SOURCE_DIR / "README.md").read_text(), re.S)
    assert len(sessions) == 1
    assert len(re.findall(r"^(?:>>>|\.\.\.) ", sessions[0], re.M)) == 5
    (tmp_path / "session.txt").write_text(sessions[0])
    env = {k: v for k, v in os.environ.items() if k != "PLXSIM_DEVICES"}
    result = run_python("-m", "doctest", "-v", str(tmp_path / "session.txt"), env=env, cwd=SOURCE_DIR)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "4 passed and 0 failed" in result.stdout
