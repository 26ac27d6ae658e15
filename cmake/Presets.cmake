# The factory presets (src/plugin/FactoryPresets.cpp) as each format's own
# preset files, made at build time by zarnet-presets (tools/presets):
#   LV2   presets/<slug>.ttl inside the bundle, listed in its manifest.ttl
#   VST3  build/presets/vst3/<name>.vstpreset
#   app   build/presets/app/<name>.state, for "Load a saved state..."
# Installed (before the list of installed files is written in Plugins.cmake):
# the LV2 presets go with the bundle; the .vstpreset files to
# PREFIX/share/vst3/presets/Brenmoor/Velmora Zarnet Lite, or below the folder
# BM_VST3_PRESET_DIR names at install time (~/.vst3/presets for a per-user
# install); the application's files to PREFIX/share/velmora-zarnet-lite/presets.

set(bm_presets_dir "${CMAKE_BINARY_DIR}/presets")

# The table on its own: plain data, also compiled into the test hosts.
add_library(bm_factory_presets STATIC src/plugin/FactoryPresets.cpp)
target_include_directories(bm_factory_presets PUBLIC src)

add_executable(zarnet-presets
  tools/presets/PresetsMain.cpp
  tools/presets/PresetState.cpp
  tools/presets/Lv2Presets.cpp
  tools/presets/Vst3Presets.cpp)
bm_use_juce_headers(zarnet-presets)
target_link_libraries(zarnet-presets PRIVATE ZarnetLite bm_dsp bm_factory_presets ${CMAKE_DL_LIBS})

# The framework writes the LV2 manifest anew whenever the plugin links; a
# step after linking (cmake/Plugins.cmake) puts the presets back. This target
# runs at every build, after both plugins: it writes the other formats' files
# and keeps the bundle's presets current when only the table has changed.
add_dependencies(ZarnetLite_LV2 zarnet-presets)
add_custom_target(ZarnetLite_presets ALL
  COMMAND zarnet-presets
          --lv2-bundle "$<TARGET_FILE_DIR:ZarnetLite_LV2>"
          --vst3-binary "$<TARGET_FILE:ZarnetLite_VST3>"
          --out "${bm_presets_dir}"
  COMMENT "Writing the factory presets"
  VERBATIM)
add_dependencies(ZarnetLite_presets zarnet-presets ZarnetLite_LV2 ZarnetLite_VST3)

install(DIRECTORY "${bm_presets_dir}/app/" DESTINATION share/velmora-zarnet-lite/presets
        FILES_MATCHING PATTERN "*.state")
install(CODE "
  if(\"\$ENV{BM_VST3_PRESET_DIR}\" STREQUAL \"\")
    set(bm_dir \"\${CMAKE_INSTALL_PREFIX}/share/vst3/presets\")
  else()
    set(bm_dir \"\$ENV{BM_VST3_PRESET_DIR}\")
  endif()
  file(INSTALL \"${bm_presets_dir}/vst3/\" DESTINATION \"\${bm_dir}/Brenmoor/Velmora Zarnet Lite\"
       FILES_MATCHING PATTERN \"*.vstpreset\")")
