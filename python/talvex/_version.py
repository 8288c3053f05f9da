"""The package's version: the project's, project() of CMakeLists.txt (a test
fails when the two differ; the wheel's version is read from there)."""
__version__ = "0.1.0"
