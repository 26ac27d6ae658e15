# Run last by `cmake --install`: keeps the list of installed files under the
# prefix, for `make uninstall` (tools/uninstall.sh). Paths are written as they
# will be seen after a staged (DESTDIR) install is moved into place.

set(bm_manifest "${CMAKE_INSTALL_PREFIX}/share/velmora-zarnet-lite/installed-files.txt")
set(bm_destdir "$ENV{DESTDIR}")

set(bm_files)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  if(bm_destdir AND file MATCHES "^${bm_destdir}")
    string(LENGTH "${bm_destdir}" bm_length)
    string(SUBSTRING "${file}" ${bm_length} -1 file)
  endif()
  list(APPEND bm_files "${file}")
endforeach()
list(APPEND bm_files "${bm_manifest}")
list(REMOVE_DUPLICATES bm_files)
list(SORT bm_files)

string(REPLACE ";" "\n" bm_text "${bm_files}")
file(WRITE "${bm_destdir}${bm_manifest}" "${bm_text}\n")
message(STATUS "Installing: ${bm_destdir}${bm_manifest}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${bm_destdir}${bm_manifest}")
