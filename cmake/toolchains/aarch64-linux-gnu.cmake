# Cross build for 64-bit ARM Linux (AArch64) on a Debian amd64 machine, with
# Debian's cross compiler and the arm64 libraries installed beside the amd64
# ones through multiarch (tools/install-deps-arm64.sh):
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
# `make cross-arm64` (mk/cross.mk) does this and builds.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries live in /usr/lib/aarch64-linux-gnu, the
# headers they share with amd64 in /usr/include; the compiler knows both.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The framework's build-time tools (juceaide: binary data, generated headers)
# run on the build machine, so the framework's amd64 CMake package is the one
# used; everything it compiles, the plugins' code included, is built here
# with the cross compiler. The programs that run during the build (the LV2
# description writer the framework builds, our preset writer) and the tests
# run under qemu's user-mode emulator.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "The framework's CMake package (build machine)")
find_program(BM_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${BM_QEMU_AARCH64}")

# pkg-config finds the arm64 packages only, and the development files that
# cannot be installed beside the amd64 ones (unpacked by the installer into
# BM_ARM64_EXTRA, default build-arm64-extra in the checkout).
if(NOT BM_ARM64_EXTRA)
  get_filename_component(BM_ARM64_EXTRA "${CMAKE_CURRENT_LIST_DIR}/../../build-arm64-extra" ABSOLUTE)
endif()
set(ENV{PKG_CONFIG_LIBDIR}
    "${BM_ARM64_EXTRA}/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The unpacked development files' folder would otherwise become a run-time
# search path of the programs that link WebKit (their copies in the bundles
# keep the one they were linked with); the libraries themselves are in the
# system's arm64 folder, which the loader searches anyway.
set(CMAKE_SKIP_BUILD_RPATH ON)
