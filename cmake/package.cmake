# The release archive a script author downloads, tavrel-<version>-win32.zip:
# tavrel.dll carrying its version resource, the header, the help, the guides,
# the samples and the licence. `cmake --build --preset windows --target package`.
# Only our files are installed (component "dist"), none of the test programs;
# `cmake --install build/windows --component dist --prefix DIR` lays out the
# same files. The DLL alone: its import library is for programs linking it,
# and the runtime only loads it.

install(TARGETS tavrel RUNTIME DESTINATION . COMPONENT dist)
install(FILES ${PROJECT_SOURCE_DIR}/dist/tavrel.as ${PROJECT_BINARY_DIR}/dist/tavrel.hs
        DESTINATION . COMPONENT dist)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT dist)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dist/doc/ DESTINATION doc COMPONENT dist FILES_MATCHING
        PATTERN "*.txt")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dist/samples/ DESTINATION samples COMPONENT dist
        FILES_MATCHING PATTERN "*.hsp")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_FILE_NAME tavrel-${PROJECT_VERSION}-win32)
set(CPACK_COMPONENTS_ALL dist)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)

if(TAVREL_TESTS)
  # The interpreter by path: an executable target would be run under the
  # cross build's emulator.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dll_version_resource
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/dist/check_version_resource.py
                   $<TARGET_FILE:tavrel> ${PROJECT_VERSION})
endif()
