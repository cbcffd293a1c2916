# The usual hardening flags for the Linux tool, each only where the compiler takes it for the
# target (-fcf-protection is x86's alone), and _FORTIFY_SOURCE only where neither the flags
# nor the compiler set it already: a distribution's own level (Debian's 2, another's 3) stays.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(GORLURW_HARDENING_COMPILE)
set(GORLURW_HARDENING_LINK)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "gorlurw_has${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    list(APPEND GORLURW_HARDENING_COMPILE ${flag})
  endif()
endforeach()
foreach(flag -Wl,-z,relro -Wl,-z,now)
  string(MAKE_C_IDENTIFIER "gorlurw_links${flag}" known)
  check_linker_flag(CXX ${flag} ${known})
  if(${known})
    list(APPEND GORLURW_HARDENING_LINK ${flag})
  endif()
endforeach()

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "_FORTIFY_SOURCE")
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("#ifndef _FORTIFY_SOURCE\n#error\n#endif\nint main() { return 0; }"
    gorlurw_compiler_fortifies)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT gorlurw_compiler_fortifies)
    list(APPEND GORLURW_HARDENING_COMPILE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
endif()
