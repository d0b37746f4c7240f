# ./package: a Debian package of the installed tree (cmake/Install.cmake), made by CPack.
set(MINTROVA_PACKAGE_MAINTAINER "Mintrova maintainers <mintrova@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mintrova)
set(CPACK_PACKAGE_VENDOR Mintrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MINTROVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personalizes Zentaro R88i and R88u test tokens")
set(CPACK_PACKAGE_DESCRIPTION
  "Mintrova is a desktop utility with which an operator personalizes the maker's
cryptographic tokens made for pilot studies and tests. It sets the token's PINs,
stores its PIN files and imports keys and certificates from PKCS#12 files.
The package includes a software token library with virtual tokens, used until
the maker's token library is installed, and its tool ztck201-sim.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; Qt's platform plugins are loaded at
# run time, so no library names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libztp12.so is the package's own: no other package is to provide it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")

include(CPack)
