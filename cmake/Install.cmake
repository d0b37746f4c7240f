# The installed tree: the programs in bin/, the PKCS#12 library in lib/mintrova/ on Mintrova's run
# path, and the software token alone in lib/mintrova/ztck201-sim/, off that run path. The loader's
# own search, which includes the run path, thus finds a maker's libztck201.so first, and the
# software token is the last place CTokenLibrary looks (token/TokenLibrary.cpp).
include(GNUInstallDirs)

set(MINTROVA_PRIVATE_LIBDIR lib/mintrova)
set(MINTROVA_BUNDLED_TOKEN_DIR ${MINTROVA_PRIVATE_LIBDIR}/ztck201-sim)

# Relative to the program, so the tree works under any prefix and unpacked anywhere.
set_target_properties(Mintrova PROPERTIES INSTALL_RPATH "$ORIGIN/../${MINTROVA_PRIVATE_LIBDIR}")
# CTokenLibrary looks for ../lib beside the program, so bin/ is one level below the prefix.
install(TARGETS Mintrova ztck201-sim RUNTIME DESTINATION bin)
install(TARGETS ztp12 LIBRARY DESTINATION ${MINTROVA_PRIVATE_LIBDIR})
install(TARGETS ztck201 LIBRARY DESTINATION ${MINTROVA_BUNDLED_TOKEN_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/mintrova.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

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
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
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
foreach(page Mintrova ztck201-sim)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1.in ${man_dir}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${man_dir}/${page}.1.gz
    COMMAND gzip -9 -n -k -f ${man_dir}/${page}.1
    DEPENDS ${man_dir}/${page}.1
    VERBATIM)
  list(APPEND man_files ${man_dir}/${page}.1.gz)
endforeach()
add_custom_target(mintrova_man_pages ALL DEPENDS ${man_files})
install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
