# Two builds of one commit make the same packages, byte for byte, wherever they are built: the
# dates written into them come from SOURCE_DATE_EPOCH, by default the last commit's time, and no
# binary keeps the folder it was built in (OpenSSL's allocation macros, for one, use __FILE__).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE MINTROVA_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  # Outside a git checkout the date is the build's own.
  if(MINTROVA_SOURCE_DATE MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${MINTROVA_SOURCE_DATE})
  endif()
endif()

# The last map that matches wins, so a build folder inside the source tree gets its own name.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)

# CPack dates the packages' files with SOURCE_DATE_EPOCH; cpack runs later, in an environment of
# its own, so its configuration carries the date along.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(MINTROVA_CPACK_DATE ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake)
  file(CONFIGURE OUTPUT ${MINTROVA_CPACK_DATE} CONTENT
    "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} $ENV{SOURCE_DATE_EPOCH})\nendif()\n")
  set(CPACK_PROJECT_CONFIG_FILE ${MINTROVA_CPACK_DATE})
endif()
