"""python3 -m talvex scan: prints the discovery report, as the talvex tool does."""
import argparse
import sys

from . import LibraryNotFound, scan


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m talvex", description="Find TALVEX boards.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="command")
    commands.add_parser("scan", help="list the boards found, one report line per board")
    parser.parse_args(argv)
    try:
        sys.stdout.write(scan())
    except LibraryNotFound as error:
        print(f"talvex: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
