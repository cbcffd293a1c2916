# The source archive, made by git from the checkout's commit: the files git tracks, in git's
# order, with the commit's time on each, so that one commit gives the same bytes on any file
# system. A checkout with uncommitted changes to tracked files is refused: the archive would
# leave them out without a word.
# cmake -DSOURCE=checkout -DNAME=gorlurw-1.0.0 -DOUT=folder -P source_archive.cmake
find_program(GIT git)
if(NOT GIT)
  message(FATAL_ERROR "The source archive is made by git from the commit, and git is not installed (apt-get install git)")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --show-toplevel OUTPUT_VARIABLE top
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
get_filename_component(source_real ${SOURCE} REALPATH)
if(failed OR NOT top)
  message(FATAL_ERROR "The source archive is made by git from the commit, and ${SOURCE} is not a git checkout")
endif()
get_filename_component(top_real ${top} REALPATH)
if(NOT top_real STREQUAL source_real)
  message(FATAL_ERROR "The source archive is made by git from the commit, and ${SOURCE} is not a git checkout "
                      "of its own (it lies inside ${top})")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no OUTPUT_VARIABLE changed
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The source archive: git cannot tell the state of ${SOURCE}")
endif()
if(changed)
  message(FATAL_ERROR "The source archive is made from the commit, and ${SOURCE} has changes not committed:\n"
                      "${changed}commit or stash them first")
endif()
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GIT} -C ${SOURCE} archive --format=tar.gz --prefix=${NAME}/ -o ${OUT}/${NAME}.tar.gz HEAD
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The source archive: git archive failed")
endif()
message(STATUS "The source archive: ${OUT}/${NAME}.tar.gz, from commit of ${SOURCE}")
