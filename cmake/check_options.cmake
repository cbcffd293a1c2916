# The options the Linux tool answers as the only argument: --version prints its version line
# and --help a short usage, both on standard output with status 0, and nothing is touched.
# cmake -DTOOL=gorlurw -DVERSION=1.2.3 [-DEMULATOR="qemu-aarch64 -L /usr/aarch64-linux-gnu"] -P check_options.cmake
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
set(TOOL ${EMULATOR} ${TOOL})
foreach(option --version --help)
  execute_process(COMMAND ${TOOL} ${option} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${TOOL} ${option}: status ${status}, standard error '${err}'")
  endif()
  set(${option} "${out}")
endforeach()
if(NOT "${--version}" STREQUAL "gorlurw ${VERSION}\n")
  message(FATAL_ERROR "--version printed '${--version}', not 'gorlurw ${VERSION}'")
endif()
if(NOT "${--help}" MATCHES "^Usage: gorlurw PREFIX\n" OR NOT "${--help}" MATCHES "--version")
  message(FATAL_ERROR "--help printed '${--help}', no usage")
endif()
# With another argument behind it an option is refused, saying it stands alone; glued to a
# prefix it is a prefix as before: refused, as no such file.
foreach(case "--version;x|^gorlurw: --version takes nothing after it; give it alone\n$"
             "--help;--version|^gorlurw: --help takes nothing after it; give it alone\n$"
             "--versionx|^gorlurw: --versionxgorlu.dat: no such file; gorlurw takes no options")
  string(REPLACE "|" ";" case "${case}")
  list(POP_BACK case wanted)
  execute_process(COMMAND ${TOOL} ${case} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "${wanted}")
    message(FATAL_ERROR "${TOOL} ${case}: status ${status}, '${out}${err}'")
  endif()
endforeach()
