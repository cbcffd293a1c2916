# What every build of gorlurw shares: the warnings and the core (dostext/, rewrite/), built
# the same way for POSIX, DOS and Windows. Included by the top project and by the Windows one.
get_filename_component(GORLURW_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The warnings the tool's own targets are built with: the code keeps to all of them. The tests,
# which lean on the C++ library's signed and unsigned sizes, keep to the first two.
set(GORLURW_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wcast-qual -Wold-style-cast
  -Wmissing-declarations -Wundef)
function(gorlurw_warnings target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${GORLURW_WARNINGS};$<$<BOOL:${GORLURW_WERROR}>:-Werror>>")
endfunction()
function(gorlurw_test_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${GORLURW_WERROR}>:-Werror>)
endfunction()

set(GORLURW_CORE_SOURCES
  ${GORLURW_TOP}/dostext/dos_text.cpp
  ${GORLURW_TOP}/rewrite/comment_rule.cpp
  ${GORLURW_TOP}/rewrite/driver.cpp
  ${GORLURW_TOP}/rewrite/leftover.cpp
  ${GORLURW_TOP}/rewrite/message.cpp
  ${GORLURW_TOP}/rewrite/pieces.cpp
  ${GORLURW_TOP}/rewrite/run_steps.cpp)

# Builds the core (dostext/, rewrite/) for one platform as library `target` of `TYPE`
# (STATIC or OBJECT): LIMITS is the folder of that platform's platform_limits.h, BLOCK_SIZE the
# reader's and writer's block, BYTEWISE_SCAN forgoes the wide scan. The core is compiled
# freestanding everywhere, so that nothing of the C++ library can creep into it unnoticed.
function(gorlurw_core target)
  cmake_parse_arguments(PARSE_ARGV 1 core "BYTEWISE_SCAN" "TYPE;LIMITS;BLOCK_SIZE" "")
  add_library(${target} ${core_TYPE} ${GORLURW_CORE_SOURCES})
  target_include_directories(${target} PUBLIC
    ${GORLURW_TOP}/dostext ${GORLURW_TOP}/rewrite ${GORLURW_TOP}/platform ${core_LIMITS})
  target_compile_definitions(${target} PUBLIC DOS_TEXT_BLOCK_SIZE=${core_BLOCK_SIZE}
    $<$<BOOL:${core_BYTEWISE_SCAN}>:DOS_TEXT_BYTEWISE_SCAN>)
  target_compile_options(${target} PRIVATE -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti)
  gorlurw_warnings(${target})
endfunction()
