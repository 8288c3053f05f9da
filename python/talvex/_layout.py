"""Where an installed tree keeps the libraries, relative to the package.

Empty in the sources and in a wheel: the libraries are then looked for
beside the package, in TALVEX_LIBRARY_DIR and on the system's search path.
`cmake --install` puts its own copy of this file in place, naming the
installed tree's library directory."""
INSTALLED_LIBRARY_DIRS = ()
