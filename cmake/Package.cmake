# ./package: three Debian packages of the installed tree (cmake/Install.cmake), made by CPack from
# its three components: mintrova, the program; mintrova-personalize, the command-line tool and the
# PKCS#12 library, without Qt, for a host that only runs batches; and ztck201-sim, the software
# token and its tool. mintrova depends on mintrova-personalize of its own version, for the
# library. Both recommend ztck201-sim: apt installs it along when it can find it, which for
# packages in no repository means when the files are named in one command (README), and a
# workstation with the maker's library can remove the software token.
set(MINTROVA_DEFAULT_MAINTAINER "Mintrova Maintainers <mintrova@example.org>")
set(MINTROVA_PACKAGE_MAINTAINER "${MINTROVA_DEFAULT_MAINTAINER}" CACHE STRING
  "The Maintainer field of the Debian packages and their changelog, \"Name <address>\"")
# Build folders configured earlier keep the former default, an address lintian refuses.
if(MINTROVA_PACKAGE_MAINTAINER STREQUAL "Mintrova maintainers <mintrova@localhost>")
  set_property(CACHE MINTROVA_PACKAGE_MAINTAINER PROPERTY VALUE "${MINTROVA_DEFAULT_MAINTAINER}")
endif()
set(MINTROVA_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the packages")

set(MINTROVA_SOURCE_PACKAGE mintrova)
set(MINTROVA_PACKAGE_VERSION ${PROJECT_VERSION}-${MINTROVA_PACKAGE_RELEASE})

# Each package's copyright and changelog, as Debian policy asks for every binary package; the
# changelog is dated with SOURCE_DATE_EPOCH (cmake/Reproducible.cmake).
string(TIMESTAMP MINTROVA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9 -n -k -f ${changelog}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(mintrova_changelog ALL DEPENDS ${changelog}.gz)
set(doc_packages mintrova mintrova-personalize ztck201-sim)
set(doc_components mintrova headless softtoken)
foreach(package component IN ZIP_LISTS doc_packages doc_components)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${package}.lintian-overrides RENAME ${package}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mintrova)
set(CPACK_PACKAGE_VENDOR Zentaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MINTROVA_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL mintrova headless softtoken)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MINTROVA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${MINTROVA_SOURCE_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps. Qt's platform plugins for X11 and the
# offscreen platform are in libqt6gui6 itself, which libqt6widgets6 needs; qt6-qpa-plugins holds
# only the VNC and touch plugins, and libqt6gui6 already recommends it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libztp12.so is the package's own: no other package is to provide it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${MINTROVA_ZTP12_DIR})

set(CPACK_DEBIAN_MINTROVA_PACKAGE_NAME mintrova)
set(CPACK_DEBIAN_MINTROVA_PACKAGE_DEPENDS "mintrova-personalize (= ${MINTROVA_PACKAGE_VERSION})")
set(CPACK_DEBIAN_MINTROVA_PACKAGE_RECOMMENDS ztck201-sim)
set(CPACK_DEBIAN_MINTROVA_DESCRIPTION "personalizes Zentaro R88i and R88u test tokens
Mintrova is a desktop utility with which an operator personalizes the
maker's cryptographic tokens made for pilot studies and tests. It sets the
token's PINs, stores its PIN files and imports keys and certificates from
PKCS#12 files. It reaches the tokens through the maker's token library, or
through the software token of the ztck201-sim package until that library is
installed.")

set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME mintrova-personalize)
set(CPACK_DEBIAN_HEADLESS_PACKAGE_RECOMMENDS ztck201-sim)
set(CPACK_DEBIAN_HEADLESS_DESCRIPTION "personalizes Zentaro test tokens from the command line
mintrova-personalize does what Mintrova does without a window, for test
labs: it checks a settings file against each token with the dialog's rules
and personalizes one token or every token in the readers, with a report a
script can read. It needs no graphical environment, so a lab server can run
it alone; Mintrova depends on this package for the PKCS#12 library both use.")

set(CPACK_DEBIAN_SOFTTOKEN_PACKAGE_NAME ztck201-sim)
set(CPACK_DEBIAN_SOFTTOKEN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SOFTTOKEN_DESCRIPTION "software token with virtual Zentaro test tokens, for Mintrova
A stand-in for the maker's token library libztck201.so that keeps virtual
R88i and R88u tokens in files, so that Mintrova can be tried and tested
without a token. Mintrova uses it until the maker's library is installed.
The tool ztck201-sim lists, shows, inserts and removes the virtual tokens,
plans faults and exports what a personalization stored. The standard PKCS#11
module libztck201-pkcs11.so, registered with p11-kit, lets applications log
in, sign and decrypt with the keys a personalization stored.")

include(CPack)
