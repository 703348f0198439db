# The release archive a script author downloads, tavrel-<version>-win32.zip:
# both DLLs carrying their version resources, tavrel.dll for the 32-bit
# runtimes and tavrel64.dll for the 64-bit one, the two headers, the help, the
# guides, the samples and the licence. It is made in the 32-bit build
# (`cmake --build --preset windows --target package`) and takes tavrel64.dll
# from the 64-bit build, TAVREL_DLL64, which the windows preset points at
# build/windows64: that build's tavrel target comes first. Only our files are
# installed (component "dist"), none of the test programs;
# `cmake --install build/windows --component dist --prefix DIR` lays out the
# same files. The DLLs alone: an import library is for programs linking a
# DLL, and the runtime only loads it.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TAVREL_DLL64 "" CACHE FILEPATH "tavrel64.dll for the release archive, from the windows64 build")

  install(TARGETS tavrel RUNTIME DESTINATION . COMPONENT dist)
  install(CODE "
    if(NOT EXISTS \"${TAVREL_DLL64}\")
      message(FATAL_ERROR \"the archive needs tavrel64.dll, and TAVREL_DLL64 ('${TAVREL_DLL64}') \"
                          \"names none: build it first (cmake --preset windows64 && \"
                          \"cmake --build --preset windows64 --target tavrel)\")
    endif()" COMPONENT dist)
  if(TAVREL_DLL64)
    install(FILES ${TAVREL_DLL64} DESTINATION . COMPONENT dist)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/dist/tavrel.as ${PROJECT_SOURCE_DIR}/dist/tavrel64.as
                ${PROJECT_BINARY_DIR}/dist/tavrel.hs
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
endif()

if(TAVREL_TESTS)
  # The interpreter by path: an executable target would be run under the
  # cross build's emulator.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dll_version_resource
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/dist/check_version_resource.py
                   $<TARGET_FILE:tavrel> ${PROJECT_VERSION})
endif()
