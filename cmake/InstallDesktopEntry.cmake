# Run by `cmake --install`: writes the application's desktop entry with the
# installed program's full path and installs it (recorded like any other file).

set(bm_exec "${CMAKE_INSTALL_PREFIX}/bin/${BM_APP_NAME}")
# The entry quotes the path, so spaces are fine; these four would need a
# second layer of escaping that launchers read differently.
if(bm_exec MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "The install prefix must not contain \" ` $ or \\: ${CMAKE_INSTALL_PREFIX}")
endif()
set(BM_EXEC "${bm_exec}")
configure_file("${BM_DESKTOP_TEMPLATE}" "${BM_DESKTOP_WORK}/${BM_APP_NAME}.desktop" @ONLY)
file(INSTALL "${BM_DESKTOP_WORK}/${BM_APP_NAME}.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
