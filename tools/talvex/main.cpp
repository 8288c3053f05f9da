// talvex: command-line tool for TALVEX boards.
#include "cli.h"

int main(int argc, char **argv) { return talvex_tool::run(argc, argv); }
