"""What the generators of the package's copies of the C headers' facts
share: each renders its copy from the header, and either writes it or, with
--check, exits 1 when the copy in the package differs (a test compares them
too)."""
import sys
from pathlib import Path


def main(argv, target, text, source):
    """Writes `text` to `target`, or with --check in `argv` tells whether the
    copy there is `text`; `source` names what it was made from."""
    if "--check" in argv:
        if Path(target).read_text() != text:
            print(f"{target} differs from {source}: run {Path(sys.argv[0]).name}", file=sys.stderr)
            return 1
        return 0
    Path(target).write_text(text)
    return 0
