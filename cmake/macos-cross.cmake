# Cross-compiling the macOS product from Linux with Debian's clang-19 and lld-19.
#
#   cmake -S . -B /tmp/build-macos-arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
#     -DMACOS_SDK=/path/to/sdk -DCMAKE_OSX_ARCHITECTURES=arm64
#
# MACOS_SDK (cache variable, or the environment variable of that name) is a
# macOS SDK folder: either Xcode's layout (usr/include, usr/lib,
# System/Library/Frameworks) or the flat one of trimmed SDK snapshots
# (include, lib, Frameworks). The flat layout is presented to the compiler
# and the linker through a folder of symbolic links in Xcode's layout inside
# the build tree, because the linker looks up the libraries one framework
# re-exports by their install names (/System/Library/Frameworks/...) under
# the SDK root.
#
# One architecture per build folder: arm64 (the default) or x86_64. A native
# macOS build makes universal binaries instead and needs no toolchain file.
#
# Trimmed SDKs ship the frameworks' link stubs but not libSystem or libc++.
# Without them the executable is linked with -nostdlib and the C and C++
# runtime symbols are left to be found at load time (flat namespace); every
# framework symbol is still resolved against the SDK's stubs. Such a binary
# is a link check, not something to ship: scripts/check-macos-build tells
# which kind of link it made.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21)  # Darwin 21 is macOS 12, the oldest release supported

if(NOT MACOS_SDK AND DEFINED ENV{MACOS_SDK})
  set(MACOS_SDK "$ENV{MACOS_SDK}")
endif()
if(NOT MACOS_SDK)
  message(FATAL_ERROR "macos-cross: set MACOS_SDK (cache or environment) to a macOS SDK folder")
endif()
get_filename_component(MACOS_SDK "${MACOS_SDK}" ABSOLUTE)
set(MACOS_SDK "${MACOS_SDK}" CACHE PATH "macOS SDK folder" FORCE)

if(NOT CMAKE_OSX_ARCHITECTURES)
  set(CMAKE_OSX_ARCHITECTURES arm64)
endif()
if(NOT CMAKE_OSX_ARCHITECTURES MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR
    "macos-cross: CMAKE_OSX_ARCHITECTURES must be one of arm64 or x86_64, "
    "not '${CMAKE_OSX_ARCHITECTURES}'; use one build folder per architecture")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_OSX_ARCHITECTURES})
set(CMAKE_OSX_DEPLOYMENT_TARGET 12.0)
set(macos_triple ${CMAKE_OSX_ARCHITECTURES}-apple-macos12)

find_program(MACOS_CLANG NAMES clang-19 REQUIRED)
find_program(MACOS_CLANGXX NAMES clang++-19 REQUIRED)
find_program(MACOS_LD64_LLD NAMES ld64.lld-19 REQUIRED)
find_program(MACOS_AR NAMES llvm-ar-19 REQUIRED)
find_program(MACOS_RANLIB NAMES llvm-ranlib-19 REQUIRED)
find_program(MACOS_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-19)
find_program(MACOS_OTOOL NAMES llvm-otool-19)

set(CMAKE_C_COMPILER ${MACOS_CLANG})
set(CMAKE_CXX_COMPILER ${MACOS_CLANGXX})
set(CMAKE_OBJC_COMPILER ${MACOS_CLANG})
set(CMAKE_OBJCXX_COMPILER ${MACOS_CLANGXX})
foreach(lang C CXX OBJC OBJCXX)
  set(CMAKE_${lang}_COMPILER_TARGET ${macos_triple})
endforeach()
set(CMAKE_AR ${MACOS_AR} CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${MACOS_RANLIB} CACHE FILEPATH "" FORCE)
if(MACOS_INSTALL_NAME_TOOL)
  set(CMAKE_INSTALL_NAME_TOOL ${MACOS_INSTALL_NAME_TOOL} CACHE FILEPATH "" FORCE)
endif()
if(MACOS_OTOOL)
  set(CMAKE_OTOOL ${MACOS_OTOOL} CACHE FILEPATH "" FORCE)
endif()

# The SDK root in Xcode's layout. Test projects that CMake builds while
# configuring get the path found by the first run instead of making their own.
if(NOT MACOS_SYSROOT)
  if(EXISTS "${MACOS_SDK}/System/Library/Frameworks")
    set(MACOS_SYSROOT "${MACOS_SDK}")
  elseif(EXISTS "${MACOS_SDK}/Frameworks" AND EXISTS "${MACOS_SDK}/include")
    set(MACOS_SYSROOT "${CMAKE_BINARY_DIR}/macos-sdk-root")
    file(MAKE_DIRECTORY "${MACOS_SYSROOT}/System/Library" "${MACOS_SYSROOT}/usr")
    foreach(pair "Frameworks|System/Library/Frameworks" "include|usr/include" "lib|usr/lib")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 from)
      list(GET pair 1 to)
      # Made afresh on every configure, so a build folder follows a new MACOS_SDK.
      file(REMOVE "${MACOS_SYSROOT}/${to}")
      if(EXISTS "${MACOS_SDK}/${from}")
        file(CREATE_LINK "${MACOS_SDK}/${from}" "${MACOS_SYSROOT}/${to}" SYMBOLIC)
      endif()
    endforeach()
  else()
    message(FATAL_ERROR "macos-cross: ${MACOS_SDK} holds neither System/Library/Frameworks nor Frameworks")
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MACOS_SDK MACOS_SYSROOT)

set(CMAKE_OSX_SYSROOT "${MACOS_SYSROOT}")
set(CMAKE_SYSROOT "${MACOS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${MACOS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_FRAMEWORK LAST)

# The SDK's own libc++ headers, never a libc++ for Linux that clang might find
# beside itself.
set(macos_cxx_flags "-nostdinc++ -isystem ${MACOS_SYSROOT}/usr/include/c++/v1")
set(CMAKE_CXX_FLAGS_INIT "${macos_cxx_flags}")
set(CMAKE_OBJCXX_FLAGS_INIT "${macos_cxx_flags}")

set(macos_link_flags "-fuse-ld=lld --ld-path=${MACOS_LD64_LLD}")
if(NOT EXISTS "${MACOS_SYSROOT}/usr/lib/libSystem.tbd")
  set(MACOS_STUB_LINK ON)
  string(APPEND macos_link_flags " -nostdlib -Wl,-undefined,dynamic_lookup")
  # CMake's own checks of the compilers would fail to link without libSystem.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
else()
  set(MACOS_STUB_LINK OFF)
endif()
set(MACOS_STUB_LINK ${MACOS_STUB_LINK} CACHE BOOL
  "Linked without libSystem and libc++ (not in the SDK): runtime symbols bind at load" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${macos_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${macos_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${macos_link_flags}")
