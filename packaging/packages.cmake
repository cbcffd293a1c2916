# What `cmake --install` puts where, and the packages `cmake --build build --target package`
# makes from it with CPack (in build/packages/), from these components:
#   linux        the tool, NEWS and README.md: the default install and the .deb
#   man          the man page as it is: the default install
#   license      LICENSE: the default install (the .deb has it in its copyright file)
#   debian       the man page and changelog compressed, and the copyright file: the .deb only
#   programs     gorlurw.com and gorlurw.exe under share/gorlurw: the default install only
#   linux_static the statically linked tool and its papers, for the Linux .tar.gz
#   windows      gorlurw.exe with README.TXT and LICENSE.TXT, for the Windows .zip
#   dos          the FreeDOS layout with 8.3 names, for the DOS .zip (GORLU100.zip)
include(GNUInstallDirs)
set(pack ${PROJECT_SOURCE_DIR}/packaging)
set(made ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${made})

# The release date as a Debian changelog writes it: "Sun, 20 Dec 2026 12:00:00 +0000".
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date_ok "${GORLURW_RELEASE_DATE}")
if(NOT date_ok)
  message(FATAL_ERROR "GORLURW_RELEASE_DATE is ${GORLURW_RELEASE_DATE}, not YYYY-MM-DD")
endif()
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)  # Sakamoto's day of the week
math(EXPR index "${month} - 1")
list(GET month_offsets ${index} offset)
if(month LESS 3)
  math(EXPR year "${year} - 1")
endif()
math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${weekday} weekday_name)
list(GET month_names ${index} month_name)
set(GORLURW_RELEASE_DATE_RFC2822 "${weekday_name}, ${CMAKE_MATCH_3} ${month_name} ${CMAKE_MATCH_1} 12:00:00 +0000")

# The man page, the LSM file, the changelog and the DOS and Windows documents with the release
# in them; for the .deb alone (which no packager's tool compresses after CPack) the man page and
# the changelog compressed as Debian wants them (-n: no time stamp).
configure_file(${PROJECT_SOURCE_DIR}/gorlurw.1.in ${PROJECT_BINARY_DIR}/gorlurw.1 @ONLY)
configure_file(${pack}/gorlurw.lsm.in ${made}/gorlurw.lsm @ONLY)
configure_file(${pack}/changelog.in ${made}/changelog @ONLY)
configure_file(${pack}/dos.txt.in ${made}/dos.txt @ONLY)
configure_file(${pack}/windows.txt.in ${made}/windows.txt @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${made}/gorlurw.1.gz ${made}/changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_BINARY_DIR}/gorlurw.1 > ${made}/gorlurw.1.gz
  COMMAND ${GZIP} -9nc ${made}/changelog > ${made}/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/gorlurw.1 ${made}/changelog VERBATIM)

# The DOS and Windows papers, each written for its platform's user, in CR LF of at most 80
# columns (text_page.cmake refuses anything wider or not ASCII).
set(text_files GORLURW.TXT:dos.txt README.TXT:windows.txt LICENSE.TXT:${PROJECT_SOURCE_DIR}/LICENSE
  GORLURW.LSM:gorlurw.lsm)
set(papers ${made}/gorlurw.1.gz ${made}/changelog.gz)
foreach(pair ${text_files})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 text_name)
  list(GET pair 1 text_source)
  if(NOT IS_ABSOLUTE ${text_source})
    set(text_source ${made}/${text_source})
  endif()
  add_custom_command(OUTPUT ${made}/${text_name}
    COMMAND ${CMAKE_COMMAND} -DIN=${text_source} -DOUT=${made}/${text_name} -P ${pack}/text_page.cmake
    DEPENDS ${text_source} ${pack}/text_page.cmake VERBATIM)
  list(APPEND papers ${made}/${text_name})
endforeach()
add_custom_target(gorlurw_papers ALL DEPENDS ${papers})

# The default install (cmake --install, to /usr/local): the tool, its man page, and the papers
# for any system, LICENSE among them; the Debian package has the licence in its own copyright
# file instead (Debian wants no second copy), and its changelog.
# The man page goes in as it is: a packager's tools (dh_compress, a ports tree) compress it.
install(TARGETS gorlurw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux)
set(doc ${CMAKE_INSTALL_DOCDIR})
set(linux_papers ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${PROJECT_BINARY_DIR}/gorlurw.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)
install(FILES ${linux_papers} DESTINATION ${doc} COMPONENT linux)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc} COMPONENT license)
install(FILES ${made}/gorlurw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${pack}/copyright ${made}/changelog.gz DESTINATION ${doc} COMPONENT debian EXCLUDE_FROM_ALL)

set(components linux man license debian)
if(TARGET gorlurw_static)
  install(TARGETS gorlurw_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux_static EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/gorlurw.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT linux_static
    EXCLUDE_FROM_ALL)
  install(FILES ${linux_papers} ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc} COMPONENT linux_static
    EXCLUDE_FROM_ALL)
  list(APPEND components linux_static)
endif()
if(GORLURW_COM)
  install(FILES ${GORLURW_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/gorlurw COMPONENT programs)
  install(FILES ${GORLURW_COM} DESTINATION BIN RENAME GORLURW.COM COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${made}/GORLURW.TXT ${made}/LICENSE.TXT DESTINATION DOC/GORLURW COMPONENT dos EXCLUDE_FROM_ALL)
  install(FILES ${made}/GORLURW.LSM DESTINATION APPINFO COMPONENT dos EXCLUDE_FROM_ALL)
  list(APPEND components dos)
endif()
if(GORLURW_EXE)
  install(FILES ${GORLURW_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/gorlurw COMPONENT programs)
  install(FILES ${GORLURW_EXE} ${made}/README.TXT ${made}/LICENSE.TXT DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  list(APPEND components windows)
endif()

set(CPACK_PACKAGE_NAME gorlurw)
set(CPACK_PACKAGE_VENDOR "the gorlurw authors")
set(CPACK_PACKAGE_CONTACT "the gorlurw authors <gorlurw@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A generator only for the packages this build can fill. Without dpkg-shlibdeps the .deb would
# come out with no Depends line at all: it is left out, and configuring says why.
# In a cross build dpkg-shlibdeps looks the target's C library up in dpkg's own list, where a
# cross toolchain's copy in /usr/aarch64-linux-gnu is not: the .deb is made only where the
# target's architecture is added and its libc6 installed.
find_program(GORLURW_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(CPACK_GENERATOR)
set(deb_architectures aarch64:arm64 x86_64:amd64 i686:i386 armv7l:armhf riscv64:riscv64 ppc64le:ppc64el s390x:s390x)
set(deb_architecture)
foreach(pair ${deb_architectures})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 processor)
  if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
    list(GET pair 1 deb_architecture)
  endif()
endforeach()
set(target_libc_known TRUE)
if(CMAKE_CROSSCOMPILING AND GORLURW_DPKG_SHLIBDEPS)
  execute_process(COMMAND dpkg-query -W -f=\${Status} libc6:${deb_architecture} OUTPUT_VARIABLE libc_status
    ERROR_QUIET)
  if(NOT deb_architecture OR NOT libc_status MATCHES "installed")
    set(target_libc_known FALSE)
  endif()
endif()
if(NOT GORLURW_DPKG_SHLIBDEPS)
  message(STATUS "The Debian package: not made: dpkg-shlibdeps, which finds the libraries it depends "
                 "on, is not installed (apt-get install dpkg-dev)")
elseif(NOT target_libc_known)
  message(STATUS "The Debian package: not made: dpkg-shlibdeps cannot find the ${CMAKE_SYSTEM_PROCESSOR} C library "
                 "it depends on (dpkg --add-architecture ${deb_architecture}; apt-get install libc6:${deb_architecture}); "
                 "the static archive is made")
else()
  list(APPEND CPACK_GENERATOR DEB)
  if(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
  endif()
endif()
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

set(CPACK_GORLURW_ARCH ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GORLURW_PACKAGING ${pack})
# CPack's own source package would pack the work tree in the order its file system lists it:
# the source archive is made by git from the commit instead (source_archive.cmake), and CPack's
# source configuration is written where its own package_source target does not look for it.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${made}/CPackSourceConfig.cmake)
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)
add_custom_target(package_source
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DNAME=gorlurw-${PROJECT_VERSION}
          -DOUT=${CPACK_PACKAGE_DIRECTORY} -P ${pack}/source_archive.cmake
  USES_TERMINAL VERBATIM)

# `cmake --build build --target uninstall`: removes what the last install put in, and the
# folders of gorlurw's own that it made, once they are empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          "-DFOLDERS=${CMAKE_INSTALL_FULL_DOCDIR};${CMAKE_INSTALL_FULL_DATADIR}/gorlurw"
          -P ${pack}/uninstall.cmake
  USES_TERMINAL VERBATIM)
