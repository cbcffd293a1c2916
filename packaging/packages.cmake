# What `cmake --install` puts where, and the packages `cmake --build build --target package`
# makes from it with CPack, one component each:
#   linux        the tool, its man page and its papers: the default install and the .deb
#   programs     gorlurw.com and gorlurw.exe under share/gorlurw: the default install only
#   linux_static the statically linked tool, for the Linux .tar.gz
#   windows      gorlurw.exe with README.TXT and LICENSE.TXT, for the Windows .zip
#   dos          the FreeDOS layout with 8.3 names, for the DOS .zip
include(GNUInstallDirs)
set(pack ${PROJECT_SOURCE_DIR}/packaging)
set(made ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${made})

# The man page with the release in it; compressed as Debian wants it (-n: no time stamp).
configure_file(${PROJECT_SOURCE_DIR}/gorlurw.1.in ${PROJECT_BINARY_DIR}/gorlurw.1 @ONLY)
configure_file(${pack}/gorlurw.lsm.in ${made}/gorlurw.lsm @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${made}/gorlurw.1.gz ${made}/changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_BINARY_DIR}/gorlurw.1 > ${made}/gorlurw.1.gz
  COMMAND ${GZIP} -9nc ${pack}/changelog > ${made}/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/gorlurw.1 ${pack}/changelog VERBATIM)
set(papers ${made}/gorlurw.1.gz ${made}/changelog.gz)

# The DOS and Windows papers: the man page as text, in CR LF.
find_program(MANDOC mandoc)
if(MANDOC)
  add_custom_command(OUTPUT ${made}/GORLURW.TXT ${made}/LICENSE.TXT ${made}/GORLURW.LSM
    COMMAND ${CMAKE_COMMAND} -DMANDOC=${MANDOC} -DIN=${PROJECT_BINARY_DIR}/gorlurw.1 -DOUT=${made}/GORLURW.TXT
            -P ${pack}/text_page.cmake
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${made}/LICENSE.TXT -P ${pack}/text_page.cmake
    COMMAND ${CMAKE_COMMAND} -DIN=${made}/gorlurw.lsm -DOUT=${made}/GORLURW.LSM -P ${pack}/text_page.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/gorlurw.1 ${PROJECT_SOURCE_DIR}/LICENSE ${made}/gorlurw.lsm ${pack}/text_page.cmake
    VERBATIM)
  list(APPEND papers ${made}/GORLURW.TXT)
else()
  message(STATUS "The DOS and Windows packages: not made: mandoc, which turns the man page into their text, "
                 "is not installed (apt-get install mandoc)")
endif()
add_custom_target(gorlurw_papers ALL DEPENDS ${papers})

install(TARGETS gorlurw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux)
set(doc ${CMAKE_INSTALL_DATADIR}/doc/gorlurw)
install(FILES ${made}/gorlurw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT linux)
install(FILES ${pack}/copyright ${made}/changelog.gz ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${doc} COMPONENT linux)

set(components linux)
if(TARGET gorlurw_static)
  install(TARGETS gorlurw_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux_static EXCLUDE_FROM_ALL)
  install(FILES ${made}/gorlurw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT linux_static EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${doc} COMPONENT linux_static EXCLUDE_FROM_ALL)
  list(APPEND components linux_static)
endif()
if(GORLURW_COM)
  install(FILES ${GORLURW_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/gorlurw COMPONENT programs)
endif()
if(GORLURW_EXE)
  install(FILES ${GORLURW_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/gorlurw COMPONENT programs)
endif()
if(GORLURW_COM AND MANDOC)
  install(FILES ${GORLURW_COM} DESTINATION BIN RENAME GORLURW.COM COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${made}/GORLURW.TXT ${made}/LICENSE.TXT DESTINATION DOC/GORLURW COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${made}/GORLURW.LSM DESTINATION APPINFO COMPONENT dos EXCLUDE_FROM_ALL)
  list(APPEND components dos)
endif()
if(GORLURW_EXE AND MANDOC)
  install(FILES ${GORLURW_EXE} DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${made}/GORLURW.TXT DESTINATION . RENAME README.TXT COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${made}/LICENSE.TXT DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  list(APPEND components windows)
endif()

set(CPACK_PACKAGE_NAME gorlurw)
set(CPACK_PACKAGE_VENDOR "the gorlurw authors")
set(CPACK_PACKAGE_CONTACT "the gorlurw authors <gorlurw@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A generator only for the packages this build can fill.
set(CPACK_GENERATOR DEB)
if(linux_static IN_LIST components)
  list(APPEND CPACK_GENERATOR TGZ)
endif()
if(dos IN_LIST components OR windows IN_LIST components)
  list(APPEND CPACK_GENERATOR ZIP)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${pack}/per_generator.cmake)
set(CPACK_GORLURW_COMPONENTS ${components})  # for per_generator.cmake

set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "gorlurw rewrites one DOS text data file, gorlu.dat, in place: it drops the
comment lines marked with a single #, turns the lines marked ## into ;
comment lines, keeps every other line byte for byte and writes the file back
as DOS text. The old text stays until the new one is safely on disk.")

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME gorlurw-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.ci/" "__pycache__" "\\\\.pyc$")
include(CPack)
