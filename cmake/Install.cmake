# The installed tree: the programs in bin/, the PKCS#12 library alone in lib/mintrova/ztp12/ on
# Mintrova's run path, and the software token alone in lib/mintrova/ztck201-sim/, off that run
# path. The loader's own search, which includes the run path, thus finds a maker's libztck201.so
# first, and the software token is the last place CTokenLibrary looks (token/TokenLibrary.cpp).
# CPack gives a package an ldconfig call for any library in lib/ or a folder right below it, so
# the private libraries sit one level deeper.
include(GNUInstallDirs)

set(MINTROVA_PRIVATE_LIBDIR lib/mintrova)
set(MINTROVA_ZTP12_DIR ${MINTROVA_PRIVATE_LIBDIR}/ztp12)
set(MINTROVA_BUNDLED_TOKEN_DIR ${MINTROVA_PRIVATE_LIBDIR}/ztck201-sim)

# Relative to the program, so the tree works under any prefix and unpacked anywhere. The build tree
# has the same layout and the installed targets are built with their final run path: CMake would
# otherwise pad the build tree's run path with empty elements, which the loader takes for the
# current folder.
set_target_properties(ztp12 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${MINTROVA_ZTP12_DIR})
file(REMOVE ${CMAKE_BINARY_DIR}/lib/libztp12.so)  # its place in older build folders
set_target_properties(Mintrova mintrova-personalize PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${MINTROVA_ZTP12_DIR}")
set_target_properties(Mintrova mintrova-personalize ztck201-sim ztp12 ztck201 ztck201-pkcs11
  PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
# CTokenLibrary looks for ../lib beside the program, so bin/ is one level below the prefix.
# Three components, one Debian package each: the program; the command-line tool with the PKCS#12
# library, which both programs use and which needs no Qt; and the software token with its tool.
install(TARGETS Mintrova RUNTIME DESTINATION bin COMPONENT mintrova)
install(TARGETS mintrova-personalize RUNTIME DESTINATION bin COMPONENT headless)
install(TARGETS ztp12 LIBRARY DESTINATION ${MINTROVA_ZTP12_DIR} COMPONENT headless)
install(TARGETS ztck201-sim RUNTIME DESTINATION bin COMPONENT softtoken)
install(TARGETS ztck201 LIBRARY DESTINATION ${MINTROVA_BUNDLED_TOKEN_DIR} COMPONENT softtoken)
# The standard module beside it, registered with p11-kit by a module file that names it by its
# installed path, written when the prefix is known (the package's is /usr).
install(TARGETS ztck201-pkcs11 LIBRARY DESTINATION ${MINTROVA_BUNDLED_TOKEN_DIR}
  COMPONENT softtoken)
set(MINTROVA_P11KIT_MODULE ${CMAKE_INSTALL_DATADIR}/p11-kit/modules/ztck201-sim.module)
install(CODE "file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MINTROVA_P11KIT_MODULE}\"
  \"# The ztck201-sim virtual tokens as a standard module (ztck201-sim(1)).\\n\"
  \"module: \${CMAKE_INSTALL_PREFIX}/${MINTROVA_BUNDLED_TOKEN_DIR}/libztck201-pkcs11.so\\n\"
  \"critical: no\\n\")" COMPONENT softtoken)

# The .comment sections of the compiler and of the C library's start files name their versions,
# nothing a user needs; the installed binaries go without them.
set(commented_files bin/Mintrova bin/mintrova-personalize ${MINTROVA_ZTP12_DIR}/libztp12.so
  bin/ztck201-sim ${MINTROVA_BUNDLED_TOKEN_DIR}/libztck201.so
  ${MINTROVA_BUNDLED_TOKEN_DIR}/libztck201-pkcs11.so)
set(commented_components mintrova headless headless softtoken softtoken softtoken)
foreach(file component IN ZIP_LISTS commented_files commented_components)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endforeach()

# Debian names commands in lower case: mintrova is the program under the name a user types. The
# program keeps its own name, under which the about box looks up its version beside itself.
set(command_link ${CMAKE_BINARY_DIR}/packaging/mintrova)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK Mintrova ${command_link} SYMBOLIC)
install(FILES ${command_link} DESTINATION bin COMPONENT mintrova)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/mintrova.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT mintrova)

# AppStream metainfo, so software centres list the program; dated with SOURCE_DATE_EPOCH
# (cmake/Reproducible.cmake).
string(TIMESTAMP MINTROVA_RELEASE_DATE "%Y-%m-%d" UTC)
set(metainfo ${CMAKE_BINARY_DIR}/packaging/org.mintrova.Mintrova.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.mintrova.Mintrova.metainfo.xml.in ${metainfo}
  @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT mintrova)

# The icon theme gets icon 128 drawn at each size by the program's own artwork.
set(MINTROVA_ICON_SIZES 16 32 48 64 128 256)
add_executable(mintrova-render-icon ${PROJECT_SOURCE_DIR}/packaging/RenderIcon.cpp)
target_link_libraries(mintrova-render-icon PRIVATE mintrova_resources mintrova_warnings)
set_target_properties(mintrova-render-icon PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
set(icon_dir ${CMAKE_BINARY_DIR}/packaging/icons)
set(icon_files)
foreach(size IN LISTS MINTROVA_ICON_SIZES)
  list(APPEND icon_files ${icon_dir}/mintrova-${size}.png)
  install(FILES ${icon_dir}/mintrova-${size}.png RENAME mintrova.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT mintrova)
endforeach()
# Qt's own allocations outlive the tool; a sanitizer build must not fail on them.
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
    $<TARGET_FILE:mintrova-render-icon> ${icon_dir} ${MINTROVA_ICON_SIZES}
  DEPENDS mintrova-render-icon
  COMMENT "Drawing the icon for the icon theme"
  VERBATIM)
add_custom_target(mintrova_icons ALL DEPENDS ${icon_files})

# Manual pages, compressed as Debian installs them.
set(man_dir ${CMAKE_BINARY_DIR}/packaging/man)
set(man_files)
set(man_pages Mintrova mintrova-personalize ztck201-sim)
set(man_components mintrova headless softtoken)
foreach(page component IN ZIP_LISTS man_pages man_components)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1.in ${man_dir}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${man_dir}/${page}.1.gz
    COMMAND gzip -9 -n -k -f ${man_dir}/${page}.1
    DEPENDS ${man_dir}/${page}.1
    VERBATIM)
  list(APPEND man_files ${man_dir}/${page}.1.gz)
  install(FILES ${man_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endforeach()
add_custom_target(mintrova_man_pages ALL DEPENDS ${man_files})
file(CREATE_LINK Mintrova.1.gz ${man_dir}/mintrova.1.gz SYMBOLIC)
install(FILES ${man_dir}/mintrova.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT mintrova)

# Bash completions, where bash-completion looks for a command's own (below /usr/local/share too).
set(completion_commands mintrova-personalize ztck201-sim)
set(completion_components headless softtoken)
foreach(command component IN ZIP_LISTS completion_commands completion_components)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/completions/${command}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ${component})
endforeach()
