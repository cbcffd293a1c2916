# Builds gorlurw.exe (and, with the tests, gorlurw_tests.exe) into the build folder: the Windows
# project in this folder, configured with the mingw-w64 toolchain as a project of its own,
# wherever x86_64-w64-mingw32-g++ is installed.
find_program(GORLURW_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(GORLURW_MINGW_CC x86_64-w64-mingw32-gcc)
if(NOT GORLURW_MINGW_CXX OR NOT GORLURW_MINGW_CC)
  message(STATUS "gorlurw.exe: not built: x86_64-w64-mingw32-g++ is not installed (apt-get install g++-mingw-w64-x86-64)")
  return()
endif()
message(STATUS "gorlurw.exe: built for Windows by ${GORLURW_MINGW_CXX}")

include(ExternalProject)
set(windows_source ${CMAKE_CURRENT_LIST_DIR})
ExternalProject_Add(gorlurw_windows
  SOURCE_DIR ${windows_source}
  BINARY_DIR ${PROJECT_BINARY_DIR}/windows
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${windows_source}/mingw.cmake -DCMAKE_BUILD_TYPE=Release
             -DGORLURW_WERROR=${GORLURW_WERROR} -DGORLURW_EXE_DIR=${PROJECT_BINARY_DIR}
             -DGORLURW_TESTS=${GORLURW_TESTS} -DGORLURW_VERSION=${PROJECT_VERSION}
             -DGORLURW_GENERATED=${GORLURW_GENERATED}
             # The host's flags (a distribution's LDFLAGS, a sanitizer) mean nothing to mingw.
             -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/gorlurw.exe)
set(GORLURW_EXE ${PROJECT_BINARY_DIR}/gorlurw.exe)
if(GORLURW_TESTS)
  set(GORLURW_WINDOWS_TESTS ${PROJECT_BINARY_DIR}/gorlurw_tests.exe)
endif()

