# The product's targets:
#   bm_dsp       the sound engine (effect frame, oversampler, filter engine), no GUI/plugin code
#   ZarnetLite   the plugin's shared code: every JUCE module compiled once, plus the shell
#   ZarnetLite_Standalone  the desktop application
#   ZarnetLite_LV2, ZarnetLite_VST3  the plugins (bundles with the web view's helper inside)
# Tools, tests and benchmarks link bm_dsp and ZarnetLite, so JUCE is compiled once.

# The address names the plugin in every LV2 host's saved sessions: never change it.
set(BM_LV2_URI "https://brenmoor.com/plugins/zarnet-lite")

juce_add_plugin(ZarnetLite
  PRODUCT_NAME "Velmora Zarnet Lite"
  COMPANY_NAME "Brenmoor"
  COMPANY_WEBSITE "https://brenmoor.com"
  VERSION 0.2.0
  BUNDLE_ID com.brenmoor.zarnetlite
  PLUGIN_MANUFACTURER_CODE Brnm
  PLUGIN_CODE Zrnl
  IS_SYNTH FALSE
  NEEDS_MIDI_INPUT FALSE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS TRUE
  COPY_PLUGIN_AFTER_BUILD FALSE
  LV2URI "${BM_LV2_URI}"
  VST3_CATEGORIES Fx Filter
  FORMATS Standalone LV2 VST3)

target_compile_definitions(ZarnetLite PUBLIC
  # Debian's plugin wrappers fall back to the product name as the LV2 URI
  # unless it is defined before they read their generated settings.
  JucePlugin_LV2URI="${BM_LV2_URI}"
  JUCE_WEB_BROWSER=0          # the editor's web view runs in a helper process of our own
  JUCE_USE_CURL=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(ZarnetLite
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_formats
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC
    bm_dsp
    PkgConfig::JUCE_SYSTEM_LIBS
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

# Everything that uses JUCE headers outside the shared code target sees the
# same module configuration as the compiled modules: the settings above reach
# it through the target's public definitions.
function(bm_use_juce_headers target)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:ZarnetLite,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:ZarnetLite,INTERFACE_COMPILE_DEFINITIONS>
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1 _NDEBUG=1>)
endfunction()

# --- the sound engine ------------------------------------------------------
add_library(bm_dsp STATIC
  src/core/ParamSpec.cpp
  src/fx/Halfband.cpp
  src/fx/FxProcessor.cpp
  src/zarnet/ZarnetParams.cpp
  src/zarnet/ZarnetModulation.cpp
  src/zarnet/ZarnetCircuits.cpp
  src/zarnet/ZarnetEngine.cpp
  src/zarnet/ZarnetEngineModulation.cpp
  src/zarnet/ZarnetCore.cpp
  src/zarnet/ZarnetLanes.cpp)
target_include_directories(bm_dsp PUBLIC src)
# The engine's wide form, one translation unit per instruction set of the
# processor the build is for (src/zarnet/ZarnetPlatform.h names the same
# ones), each with its own flags; the engine picks one at run time, so the
# build stays free of -march=native. No fused multiply-add and no
# contraction: every level must compute the same bits as the plain form.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(BM_WIDE_ARCH x86_64)
  set(bm_lane_units Sse2 Avx2 Avx512)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(BM_WIDE_ARCH aarch64)
  set(bm_lane_units Neon Portable)
else()
  set(BM_WIDE_ARCH other)
  set(bm_lane_units Portable)
endif()
set(bm_lane_sources)
foreach(unit IN LISTS bm_lane_units)
  list(APPEND bm_lane_sources src/zarnet/ZarnetLanes${unit}.cpp)
endforeach()
add_library(bm_dsp_lanes OBJECT ${bm_lane_sources})
target_include_directories(bm_dsp_lanes PRIVATE src)
target_compile_options(bm_dsp_lanes PRIVATE -ffp-contract=off -fno-exceptions)
if(BM_WIDE_ARCH STREQUAL "x86_64")
  set_source_files_properties(src/zarnet/ZarnetLanesAvx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mno-fma")
  # AVX-512F implies FMA in clang, where a later -mno-fma would switch AVX-512 off
  # again; -ffp-contract=off alone keeps fused multiply-adds out of the code.
  set_source_files_properties(src/zarnet/ZarnetLanesAvx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq")
endif()
set_target_properties(bm_dsp_lanes PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# clang's undefined-behaviour checks make these units (each one large
# function of unrolled lanes) take over ten minutes each to compile, against
# seconds without them; they keep every other check (AddressSanitizer, the
# thread and real-time sanitizers). The wide form gives the plain form's bits,
# and the plain form is compiled with every check.
if(BM_SANITIZE MATCHES "undefined")
  set_property(SOURCE ${bm_lane_sources} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
target_sources(bm_dsp PRIVATE $<TARGET_OBJECTS:bm_dsp_lanes>)
bm_use_juce_headers(bm_dsp)
# The engine's JUCE symbols (String, var, DynamicObject) come from the shared
# code library; the two static libraries resolve each other at link time.
target_link_libraries(bm_dsp INTERFACE ZarnetLite)

# --- the shell ---------------------------------------------------------------
target_sources(ZarnetLite PRIVATE
  src/shell/Lite.cpp
  src/shell/ParamText.cpp
  src/shell/HostTransport.cpp
  src/shell/ShellProcessor.cpp
  src/shell/ShellLayout.cpp
  src/shell/ShellPipeline.cpp
  src/shell/ShellState.cpp
  src/shell/PluginEntry.cpp
  src/plugin/Plugin.cpp)
target_include_directories(ZarnetLite PUBLIC src)

# --- the desktop application ------------------------------------------------------
# The framework's standalone window with our own application object (identity,
# settings file, quitting on SIGTERM/SIGINT like a window close).
target_sources(ZarnetLite_Standalone PRIVATE src/app/StandaloneApp.cpp)
target_compile_definitions(ZarnetLite_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# --- command-line renderer --------------------------------------------------------
add_executable(zarnet-render
  tools/render/RenderMain.cpp
  tools/render/RenderOptions.cpp
  tools/render/DemoSound.cpp)
bm_use_juce_headers(zarnet-render)
target_include_directories(zarnet-render PRIVATE tools/transport)
target_link_libraries(zarnet-render PRIVATE ZarnetLite bm_dsp)

# --- the editor's web view ----------------------------------------------------------
# WebKitGTK runs in a helper program of our own (zarnet-webview) whose window the
# editor embeds, so GTK never enters the application's or a plugin host's
# process. The helper is installed beside the application's binary.
pkg_check_modules(BM_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 egl)
# The scripts it injects into our pages are plain files, written into a header
# of its own at build time.
set(bm_helper_scripts_dir "${CMAKE_BINARY_DIR}/generated/helper")
set(bm_helper_scripts "${bm_helper_scripts_dir}/HelperScripts.h")
set(bm_bridge_js "${CMAKE_CURRENT_SOURCE_DIR}/web/shared/helper/bm-bridge.js")
set(bm_keys_js "${CMAKE_CURRENT_SOURCE_DIR}/web/shared/helper/bm-keys.js")
add_custom_command(
  OUTPUT "${bm_helper_scripts}"
  COMMAND "${CMAKE_COMMAND}" -DOUT=${bm_helper_scripts} -DBRIDGE=${bm_bridge_js} -DKEYS=${bm_keys_js}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedHelperScripts.cmake"
  DEPENDS "${bm_bridge_js}" "${bm_keys_js}" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedHelperScripts.cmake"
  COMMENT "Embedding the web view helper's scripts"
  VERBATIM)
add_executable(zarnet-webview src/webview/HelperMain.cpp src/webview/HelperWire.cpp src/webview/HelperPageFiles.cpp
  src/webview/HelperPage.cpp src/webview/HelperKeys.cpp src/webview/HelperProbe.cpp src/webview/HelperGlFree.cpp
  "${bm_helper_scripts}")
target_include_directories(zarnet-webview PRIVATE src "${bm_helper_scripts_dir}")
target_link_libraries(zarnet-webview PRIVATE PkgConfig::BM_WEBKIT)
get_target_property(bm_app_dir ZarnetLite_Standalone RUNTIME_OUTPUT_DIRECTORY)
set_target_properties(zarnet-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${bm_app_dir}")
add_dependencies(ZarnetLite_Standalone zarnet-webview)

target_sources(ZarnetLite PRIVATE
  src/webview/WebView.cpp
  src/webview/HelperProcess.cpp
  src/webview/HelperLookup.cpp
  src/webview/PageJson.cpp
  src/webview/HostKeys.cpp
  src/webview/WindowShown.cpp
  src/editor/ResourceProvider.cpp
  src/editor/ShellEditor.cpp)

# --- the embedded page ----------------------------------------------------------------
# The shared and the product's page files and the fonts are gathered into one flat
# folder (tools/gather-web.sh, fonts from node_modules: run `make deps` first) and
# turned into the BmWeb table. The list of files is taken at configure time; adding
# or removing a page file re-configures, editing one re-gathers and regenerates.
set(bm_web_dir "${CMAKE_BINARY_DIR}/bmweb")
set(bm_web_manifest "${CMAKE_BINARY_DIR}/.bmweb.gathered")
file(GLOB bm_web_sources LIST_DIRECTORIES false CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/web/shared/*" "${CMAKE_CURRENT_SOURCE_DIR}/web/zarnet/*")
execute_process(
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tools/gather-web.sh" "${bm_web_dir}"
  RESULT_VARIABLE bm_web_result OUTPUT_QUIET ERROR_VARIABLE bm_web_error)
if(NOT bm_web_result EQUAL 0)
  message(FATAL_ERROR "Cannot gather the editor's page: ${bm_web_error}Run `make deps` (it runs `npm ci` for the fonts).")
endif()
file(STRINGS "${bm_web_manifest}" bm_web_names)
set(bm_web_files)
foreach(name IN LISTS bm_web_names)
  list(APPEND bm_web_files "${bm_web_dir}/${name}")
endforeach()
set(bm_web_node_stamp "${CMAKE_CURRENT_SOURCE_DIR}/node_modules/.package-lock.json")
add_custom_command(
  OUTPUT ${bm_web_files}
  COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tools/gather-web.sh" "${bm_web_dir}"
  DEPENDS ${bm_web_sources} "${CMAKE_CURRENT_SOURCE_DIR}/tools/gather-web.sh" "${bm_web_node_stamp}"
  COMMENT "Gathering the editor's page"
  VERBATIM)
# The page's parameter list is written from the C++ tables by zarnet-params
# (tools/params, plain C++ that needs none of the framework's code), into the
# gathered folder beside the page's files; the tests read the same tables as
# JSON (build/zarnet-params.json). `make web` writes it into build/web too.
add_executable(zarnet-params tools/params/ParamsMain.cpp)
target_link_libraries(zarnet-params PRIVATE bm_factory_presets)
set(bm_params_js "${bm_web_dir}/zarnet-params.js")
set(bm_params_json "${CMAKE_BINARY_DIR}/zarnet-params.json")
# The framework's table generator wants its files to exist when it is set up:
# until the first build writes the list, an empty one stands in.
if(NOT EXISTS "${bm_params_js}")
  file(WRITE "${bm_params_js}" "")
endif()
add_custom_command(
  OUTPUT "${bm_params_js}" "${bm_params_json}"
  COMMAND zarnet-params --js "${bm_params_js}" --json "${bm_params_json}"
  DEPENDS zarnet-params
  COMMENT "Writing the page's parameter list"
  VERBATIM)
add_custom_target(zarnet-params-files DEPENDS "${bm_params_js}" "${bm_params_json}")
list(APPEND bm_web_files "${bm_params_js}")
list(SORT bm_web_files)  # the table lists its entries in byte order of their file names
juce_add_binary_data(BmWebData NAMESPACE BmWeb HEADER_NAME BmWeb.h SOURCES ${bm_web_files})
# The framework's generator only watches its list of inputs; it must also run
# again when a gathered or written file changes.
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_BmWebData/JuceLibraryCode/BinaryData1.cpp"
  APPEND DEPENDS ${bm_web_files})
add_dependencies(BmWebData zarnet-params-files)
target_link_libraries(ZarnetLite PUBLIC BmWebData)

# --- the Lite's engine alone at one level, for instruction counts --------------------
# (tools/lane-instructions.py runs it under valgrind.)
add_executable(zarnet-lane-count tools/lanecount/LaneCountMain.cpp)
bm_use_juce_headers(zarnet-lane-count)
target_link_libraries(zarnet-lane-count PRIVATE ZarnetLite bm_dsp)

# --- soak: long random-automation render ----------------------------------------
add_executable(zarnet-soak tools/soak/ZarnetSoak.cpp)
bm_use_juce_headers(zarnet-soak)
target_link_libraries(zarnet-soak PRIVATE ZarnetLite bm_dsp)

# --- symbol visibility -----------------------------------------------------------
# A plugin binary exports its format's entry points and nothing else. Were our
# own classes exported, two builds of the product (or two products that share
# these names) loaded into one host would bind to each other's code. The
# framework already compiles its plugin targets this way; the engine and the
# page table get the same, and the list names every target whose code ends up
# in a shipped binary, so none depends on the framework's choice.
foreach(bm_target ZarnetLite bm_dsp BmWebData ZarnetLite_Standalone ZarnetLite_LV2 ZarnetLite_VST3)
  set_target_properties(${bm_target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endforeach()
# The compiler still gives the standard library's template code default
# visibility, some of it instantiated with our own types (a thread's lambda,
# a map keyed by the framework's enums); the linker keeps the entry points
# alone (cmake/*-exports.map).
if(UNIX AND NOT APPLE)
  foreach(format LV2 VST3)
    string(TOLOWER "${format}" bm_format)
    set(bm_exports "${CMAKE_CURRENT_SOURCE_DIR}/cmake/${bm_format}-exports.map")
    target_link_options(ZarnetLite_${format} PRIVATE "LINKER:--version-script=${bm_exports}")
    set_property(TARGET ZarnetLite_${format} APPEND PROPERTY LINK_DEPENDS "${bm_exports}")
  endforeach()
endif()
