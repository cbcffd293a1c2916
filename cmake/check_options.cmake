# The options the Linux tool answers as the only argument: --version prints its version line
# and --help a short usage, both on standard output with status 0, and nothing is touched.
# cmake -DTOOL=gorlurw -DVERSION=1.2.3 -P check_options.cmake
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
# Beside another argument, or glued to a prefix, an option is a prefix as before: refused.
foreach(arguments "--version;x" "--versionx")
  execute_process(COMMAND ${TOOL} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "takes no options")
    message(FATAL_ERROR "${TOOL} ${arguments}: status ${status}, '${out}${err}'")
  endif()
endforeach()
