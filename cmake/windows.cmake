# Settings for the cross builds of the real DLLs, 32-bit (cmake/mingw-i686.cmake)
# and 64-bit (cmake/mingw-x86_64.cmake). Everything links statically, so neither
# the module nor a test program needs a mingw runtime DLL beside it; the test
# programs run under Wine, the 64-bit ones under wine64 in a prefix of their own.

add_link_options(-static -static-libgcc -static-libstdc++)

# The module and the test programs land side by side, so a test finds
# the DLL with LoadLibrary the way the runtime does: beside the program.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(TAVREL_TESTS)
  # Debian's `wine` is the 32-bit loader; the 64-bit one is not on the path,
  # and its prefix is made for 64-bit programs.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(TAVREL_WINE wine64 PATHS /usr/lib/wine REQUIRED)
    set(prefix_env env WINEARCH=win64)
  else()
    find_program(TAVREL_WINE wine REQUIRED)
    set(prefix_env)
  endif()
  set(TAVREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix the Windows tests run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${TAVREL_WINEPREFIX} WINEDEBUG=-all TAVREL_WINE=${TAVREL_WINE}
      sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

  # Creating the prefix takes seconds. It is done at build time, once, so that
  # neither test discovery nor the first test spends its time limit on it:
  # the first program run in it creates it; any program will do.
  set(TAVREL_WINE_READY ${TAVREL_WINEPREFIX}/tavrel-ready)
  add_custom_command(
    OUTPUT ${TAVREL_WINE_READY}
    COMMAND ${prefix_env} ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit 0
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVREL_WINE_READY}
    COMMENT "Creating the Wine prefix ${TAVREL_WINEPREFIX}"
    VERBATIM)
  add_custom_target(wine_prefix DEPENDS ${TAVREL_WINE_READY})

  # The test programs see the source tree through Wine's drive Z:.
  set(TAVREL_VECTORS_FILE "Z:${PROJECT_SOURCE_DIR}/tests/vectors/vectors.txt"
      CACHE STRING "Path of the golden vector file as the test runners see it")

  # Debian's googletest sources, cross-built with the same toolchain; the
  # mingw sysroot has no GTest, so find_package(GTest) is sent to these targets.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
       "# GTest::gtest and GTest::gtest_main are built in this tree.\n")
  # Every test program links gtest, so the prefix is ready before any of them
  # runs for discovery.
  add_dependencies(gtest wine_prefix)
endif()
