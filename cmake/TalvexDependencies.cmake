# talvex_find_package(<name> [find_package arguments...] DEBIAN <package> SET <set>)
# find_package() of a dependency that must be there; when it is not,
# configuring stops with a message that names its Debian package and the set
# of scripts/setup.sh that installs it.
include_guard(GLOBAL)

macro(talvex_find_package _name)
  cmake_parse_arguments(_talvex_dep "" "DEBIAN;SET" "" ${ARGN})
  find_package(${_name} ${_talvex_dep_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${_name}_FOUND)
    message(FATAL_ERROR "${_name} was not found. On Debian it is the package ${_talvex_dep_DEBIAN}: "
                        "apt-get install --no-install-recommends ${_talvex_dep_DEBIAN}, "
                        "or bash scripts/setup.sh ${_talvex_dep_SET}, which installs what the project needs.")
  endif()
endmacro()
