# Whether gorlurw.exe can be built: the Windows build runs as a project of its own, which finds
# its compiler on PATH. A mingw-w64 that CMake finds elsewhere (a prefix path, a cache entry)
# would leave that build with the host compiler: say so here rather than fail halfway.
find_program(GORLURW_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(GORLURW_MINGW_CC x86_64-w64-mingw32-gcc)
set(GORLURW_MINGW_USABLE OFF)
if(NOT GORLURW_MINGW_CXX OR NOT GORLURW_MINGW_CC)
  message(STATUS "gorlurw.exe: not built: x86_64-w64-mingw32-g++ is not installed "
                 "(apt-get install g++-mingw-w64-x86-64-posix)")
  return()
endif()
foreach(found GORLURW_MINGW_CXX GORLURW_MINGW_CC)
  get_filename_component(compiler ${${found}} NAME)
  find_program(on_path ${compiler} NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
  if(NOT on_path)
    message(FATAL_ERROR "gorlurw.exe: ${compiler} is found (${${found}}) but is not on PATH, "
                        "where the Windows build looks for it: add its folder to PATH, install "
                        "g++-mingw-w64-x86-64-posix, or configure with -DGORLURW_WINDOWS=OFF")
  endif()
  unset(on_path)
endforeach()
set(GORLURW_MINGW_USABLE ON)
