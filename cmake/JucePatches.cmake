# JUCE's plugin wrappers and its Linux windows with our patches (third_party/juce/
# README.md says why each exists). The system's JUCE is never touched: the module
# files the patches change are copied into an overlay folder in the build tree,
# patched there, and the LV2 and VST3 wrapper targets compile the overlay's copies,
# which come first on their include path; everything compiles the GUI module from
# the overlay. A patch that no longer applies stops the configuration.

set(bm_juce_patch_dir "${CMAKE_CURRENT_SOURCE_DIR}/third_party/juce/patches")
set(bm_juce_overlay "${CMAKE_BINARY_DIR}/juce-overlay")

get_target_property(bm_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
# CONFIGURE_DEPENDS: a patch added to the folder configures the build again too.
file(GLOB bm_juce_patches CONFIGURE_DEPENDS "${bm_juce_patch_dir}/*.patch")
list(SORT bm_juce_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bm_juce_patches})

find_program(BM_PATCH_PROGRAM patch REQUIRED)

# The whole plugin client and GUI modules (their files include each other by
# relative paths), plus the single headers of other modules that a patch changes. Made again
# only when the patches or the JUCE they apply to change, so that a re-configuration
# does not recompile the wrappers.
set(bm_overlay_key "${bm_juce_modules}")
foreach(bm_patch IN LISTS bm_juce_patches)
  file(SHA256 "${bm_patch}" bm_patch_hash)
  string(APPEND bm_overlay_key ";${bm_patch_hash}")
endforeach()
set(bm_overlay_stamp "${bm_juce_overlay}/.patched")
set(bm_overlay_done "")
if(EXISTS "${bm_overlay_stamp}")
  file(READ "${bm_overlay_stamp}" bm_overlay_done)
endif()

if(NOT bm_overlay_done STREQUAL bm_overlay_key)
  file(REMOVE_RECURSE "${bm_juce_overlay}")
  file(COPY "${bm_juce_modules}/juce_audio_plugin_client" DESTINATION "${bm_juce_overlay}")
  file(COPY "${bm_juce_modules}/juce_gui_basics" DESTINATION "${bm_juce_overlay}")
  file(COPY "${bm_juce_modules}/juce_audio_processors/format_types/juce_VST3Common.h"
       DESTINATION "${bm_juce_overlay}/juce_audio_processors/format_types")

  foreach(bm_patch IN LISTS bm_juce_patches)
    execute_process(
      COMMAND "${BM_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch -r - -i "${bm_patch}"
      WORKING_DIRECTORY "${bm_juce_overlay}"
      RESULT_VARIABLE bm_patch_result OUTPUT_VARIABLE bm_patch_output ERROR_VARIABLE bm_patch_output)
    if(NOT bm_patch_result EQUAL 0)
      file(REMOVE_RECURSE "${bm_juce_overlay}")
      message(FATAL_ERROR "The JUCE patch ${bm_patch} does not apply to ${bm_juce_modules}:\n${bm_patch_output}"
                          "The patches are made for JUCE 7.0.5; see third_party/juce/README.md.")
    endif()
  endforeach()
  # The copies keep the system files' times: without a new time, a file that a
  # removed patch no longer changes would not be compiled again.
  file(GLOB_RECURSE bm_overlay_files "${bm_juce_overlay}/*")
  file(TOUCH_NOCREATE ${bm_overlay_files})
  file(WRITE "${bm_overlay_stamp}" "${bm_overlay_key}")
endif()

foreach(bm_format LV2 VST3)
  set(bm_wrapper juce_audio_plugin_client_${bm_format})
  get_target_property(bm_sources ${bm_wrapper} INTERFACE_SOURCES)
  list(TRANSFORM bm_sources REPLACE "^${bm_juce_modules}/" "${bm_juce_overlay}/")
  set_property(TARGET ${bm_wrapper} PROPERTY INTERFACE_SOURCES ${bm_sources})
  target_include_directories(ZarnetLite_${bm_format} BEFORE PRIVATE "${bm_juce_overlay}")
endforeach()

# The GUI module's one source file (which includes the rest of the module by
# relative paths) is compiled from the overlay by everything that uses the
# module. Its headers are unchanged, so code that includes them from the system's
# copy sees the same declarations.
get_target_property(bm_gui_sources juce_gui_basics INTERFACE_SOURCES)
list(TRANSFORM bm_gui_sources REPLACE "^${bm_juce_modules}/" "${bm_juce_overlay}/")
set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES ${bm_gui_sources})
