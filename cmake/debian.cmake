# `cpack -G DEB` in the build folder makes a Debian package of the installed tree: the programs,
# both libraries, the headers, the CMake and pkg-config files, the man pages and completions.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The brindle authors <brindle@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tools for CSV files and the fieldwick CSV library")
# The long description; CPack puts the summary above it and indents every line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "rowsplit breaks the records of a CSV file into one file per value of a
field, rowtally counts rows and fields, rowlint tells whether files are
well-formed CSV. The tools work on bytes, with any delimiter and quote
byte.

fieldwick is the streaming CSV parser they are built on, for C and C++
programs: a shared and a static library with a C interface, a header-only
C++ interface, a CMake package and a pkg-config module; and for Python,
with a Dask reader that splits one file exactly across a cluster.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# A shlibs file and the ldconfig trigger, as for any package that ships a shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Dependencies from the libraries the binaries actually link, where dpkg-shlibdeps is at hand;
# else the C library and, unless built without them, the compression libraries.
find_program(BRINDLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BRINDLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  if(FIELDWICK_DECOMPRESS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libisal2, libzstd1, liblzma5, libbz2-1.0")
  endif()
endif()
# The Python module is built for one interpreter version; its Dask reader needs Dask and pandas.
if(BRINDLE_PYTHON_VERSION)
  string(REGEX MATCH "^[0-9]+" py_major "${BRINDLE_PYTHON_VERSION}")
  string(REGEX MATCH "[0-9]+$" py_minor "${BRINDLE_PYTHON_VERSION}")
  math(EXPR py_next "${py_minor} + 1")
  list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
       "python3 (>= ${BRINDLE_PYTHON_VERSION})" "python3 (<< ${py_major}.${py_next})")
  list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-pandas")
endif()
include(CPack)
