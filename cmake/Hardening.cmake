# The distribution's hardening for every target of every build: stack protector, stack clash
# protection, fortified calls, PIE and an immediately bound, read-only relocation table. The code
# is compiled with control-flow protection too, but Debian 12's C start files carry no marker for
# it, so the linker leaves the binaries unmarked and the processor does not enforce it. The flags come from dpkg-buildflags where it is installed, so a package build
# gets what Debian's own packages get; the optimisation and debug flags stay the build type's.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported()

set(MINTROVA_HARDENING_COMPILE -fstack-protector-strong -Wformat -Werror=format-security)
set(MINTROVA_HARDENING_FORTIFY -D_FORTIFY_SOURCE=2)
set(MINTROVA_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  function(mintrova_buildflags kind pattern out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      return()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags INCLUDE REGEX "${pattern}")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  mintrova_buildflags(CXXFLAGS "^-(fstack-|fcf-|Wformat|Werror=format)" MINTROVA_HARDENING_COMPILE)
  mintrova_buildflags(CPPFLAGS "^-D_FORTIFY_SOURCE=" MINTROVA_HARDENING_FORTIFY)
  mintrova_buildflags(LDFLAGS "^-Wl,-z," MINTROVA_HARDENING_LINK)
endif()

# Older dpkg releases leave these two out on machines whose compiler has them.
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "HAVE${flag}" have)
  if(NOT flag IN_LIST MINTROVA_HARDENING_COMPILE)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND MINTROVA_HARDENING_COMPILE ${flag})
    endif()
  endif()
endforeach()

add_compile_options(${MINTROVA_HARDENING_COMPILE})
# The fortified calls need optimisation, and in a sanitizer build they would bypass the
# sanitizer's own checks of the same calls.
if(NOT MINTROVA_SANITIZE)
  list(TRANSFORM MINTROVA_HARDENING_FORTIFY REPLACE "^-D" "")
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:${MINTROVA_HARDENING_FORTIFY}>)
endif()
add_link_options(${MINTROVA_HARDENING_LINK})
message(STATUS "Hardening: ${MINTROVA_HARDENING_COMPILE} ${MINTROVA_HARDENING_LINK}")
