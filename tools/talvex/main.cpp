// talvex: command-line tool for TALVEX boards.
#include "commands.h"

int main(int argc, char **argv) { return talvex_tool::run(argc, argv); }
