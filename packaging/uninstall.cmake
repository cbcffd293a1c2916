# Removes the files that the last `cmake --install` listed in its manifest (under the same
# DESTDIR), then each of FOLDERS that is left empty: gorlurw's own folders, never one that
# other programs share, such as bin or man1.
# cmake -DMANIFEST=install_manifest.txt -DFOLDERS="doc;data" -P uninstall.cmake
if(NOT EXISTS ${MANIFEST})
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (cmake --install writes it)")
endif()
file(STRINGS ${MANIFEST} files)
foreach(file IN LISTS files)
  if(IS_SYMLINK "$ENV{DESTDIR}${file}" OR EXISTS "$ENV{DESTDIR}${file}")
    message(STATUS "Removing: $ENV{DESTDIR}${file}")
    file(REMOVE "$ENV{DESTDIR}${file}")
  endif()
endforeach()
foreach(folder IN LISTS FOLDERS)
  set(folder "$ENV{DESTDIR}${folder}")
  if(IS_DIRECTORY ${folder})
    file(GLOB left LIST_DIRECTORIES true ${folder}/* ${folder}/.*)
    if(NOT left)
      message(STATUS "Removing: ${folder}/")
      file(REMOVE_RECURSE ${folder})
    endif()
  endif()
endforeach()
