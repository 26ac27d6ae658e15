# The LV2 and VST3 bundles, and the install and uninstall of everything a user
# gets: the application, the two plugin bundles and the renderer.

set(bm_product_name "Velmora Zarnet Lite")
set(bm_lv2_bundle "${CMAKE_BINARY_DIR}/ZarnetLite_artefacts/$<CONFIG>/LV2/${bm_product_name}.lv2")
set(bm_vst3_bundle "${CMAKE_BINARY_DIR}/ZarnetLite_artefacts/$<CONFIG>/VST3/${bm_product_name}.vst3")

# --- the bundles -------------------------------------------------------------------
# The editor's web view runs in a helper program that is looked up beside the
# binary holding the editor's code: inside a host that is the plugin's shared
# object, so each bundle carries its own copy next to it.
if(TARGET zarnet-webview)
  foreach(format LV2 VST3)
    add_dependencies(ZarnetLite_${format} zarnet-webview)
    add_custom_command(TARGET ZarnetLite_${format} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different
              "$<TARGET_FILE:zarnet-webview>" "$<TARGET_FILE_DIR:ZarnetLite_${format}>/"
      VERBATIM)
    # That copy is made only when the plugin links; this keeps it current when
    # only the helper has changed.
    add_custom_target(ZarnetLite_${format}_webview ALL
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different
              "$<TARGET_FILE:zarnet-webview>" "$<TARGET_FILE_DIR:ZarnetLite_${format}>/"
      VERBATIM)
    add_dependencies(ZarnetLite_${format}_webview ZarnetLite_${format} zarnet-webview)
  endforeach()
endif()

# JUCE writes the LV2 description by loading the plugin after linking; a few
# of its statements are corrected there (see tools/lv2-bundle-fix.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET ZarnetLite_LV2 POST_BUILD
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/tools/lv2-bundle-fix.py"
          "$<TARGET_FILE_DIR:ZarnetLite_LV2>"
  VERBATIM)
# Then the factory presets go back into the manifest just written (cmake/Presets.cmake).
add_custom_command(TARGET ZarnetLite_LV2 POST_BUILD
  COMMAND zarnet-presets --lv2-bundle "$<TARGET_FILE_DIR:ZarnetLite_LV2>"
  VERBATIM)

# --- install -----------------------------------------------------------------------
# `make install PREFIX=...` (mk/plugins.mk) or `cmake --install build --prefix ...`.
# The plugin bundles go to PREFIX/lib/lv2 and PREFIX/lib/vst3 unless the
# environment names other folders at install time (BM_LV2_DIR, BM_VST3_DIR):
# a per-user install puts them where hosts look (~/.lv2, ~/.vst3).
set(bm_app_name "velmora-zarnet-lite")

install(PROGRAMS "$<TARGET_FILE:ZarnetLite_Standalone>" DESTINATION bin RENAME "${bm_app_name}")
if(TARGET zarnet-webview)
  # The application looks for its web view helper beside itself.
  install(TARGETS zarnet-webview RUNTIME DESTINATION bin)
endif()
install(TARGETS zarnet-render RUNTIME DESTINATION bin)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/${bm_app_name}.svg"
        DESTINATION share/icons/hicolor/scalable/apps)
# The desktop entry names the installed program by its full path: desktop
# launchers do not always search ~/.local/bin, and the program finds its helper
# from the path it was started by.
install(CODE "set(BM_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/${bm_app_name}.desktop.in\")
              set(BM_DESKTOP_WORK \"${CMAKE_BINARY_DIR}/packaging\")
              set(BM_APP_NAME \"${bm_app_name}\")")
install(SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake")

foreach(kind LV2 VST3)
  string(TOLOWER "${kind}" folder)
  install(CODE "
    if(\"\$ENV{BM_${kind}_DIR}\" STREQUAL \"\")
      set(bm_dir \"\${CMAKE_INSTALL_PREFIX}/lib/${folder}\")
    else()
      set(bm_dir \"\$ENV{BM_${kind}_DIR}\")
    endif()
    file(INSTALL \"${bm_${folder}_bundle}\" DESTINATION \"\${bm_dir}\" USE_SOURCE_PERMISSIONS)")
endforeach()

# Last: the list of every file installed above, kept under the prefix so that
# `make uninstall` removes exactly those files, even from a fresh build folder.
install(SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/cmake/InstallManifest.cmake")

# --- the LV2 host of our own (tests and benchmarks) ------------------------------
# A small host on the system's lilv: urid:map, options with the block length
# and sample rate, bounded block length, parameters by patch:Set and the
# transport by time:Position.
pkg_check_modules(BM_LILV IMPORTED_TARGET lilv-0)
if(BM_LILV_FOUND)
  add_library(bm_lv2host STATIC tools/lv2host/Lv2Host.cpp)
  target_include_directories(bm_lv2host PUBLIC tools/lv2host tools/transport)
  target_compile_options(bm_lv2host PRIVATE -Wall -Wextra)
  target_link_libraries(bm_lv2host PUBLIC PkgConfig::BM_LILV)
  add_executable(zarnet-lv2-run tools/lv2host/Lv2RunMain.cpp)
  target_link_libraries(zarnet-lv2-run PRIVATE bm_lv2host)
endif()
