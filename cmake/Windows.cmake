# Settings for the 64-bit Windows build made with MinGW-w64 (see cmake/mingw-w64-x86_64.cmake and
# scripts/build-windows.sh).

# Debian's JUCE always uses the system's zlib, libpng and libjpeg. For Windows they are static libraries:
# zlib from libz-mingw-w64-dev, libpng and libjpeg built by scripts/windows/build-image-libs.sh.
set(MELODROSSELUNG_WINDOWS_IMAGE_LIBS "${CMAKE_BINARY_DIR}/image-libs" CACHE PATH
    "Prefix of the static libpng, libjpeg and expat built for Windows")

if(NOT EXISTS "${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/lib/libpng16.a" OR
   NOT EXISTS "${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/lib/libjpeg.a")
    message(FATAL_ERROR "No static libpng/libjpeg for Windows in ${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}: "
                        "build through scripts/build-windows.sh")
endif()

include_directories(SYSTEM "${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/include")
link_libraries("${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/lib/libpng16.a"
               "${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/lib/libjpeg.a"
               z)

# expat, which checks saved states, as a static library of the same prefix.
set(EXPAT_INCLUDE_DIR "${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/include" CACHE PATH "")
set(EXPAT_LIBRARY "${MELODROSSELUNG_WINDOWS_IMAGE_LIBS}/lib/libexpat.a" CACHE FILEPATH "")
add_compile_definitions(XML_STATIC)

# xsimd is header-only and the same for every target, but it lives among the build machine's own headers,
# which a cross build must not see: it is reached through a folder that holds only it.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/xsimd-include")
file(CREATE_LINK /usr/include/xsimd "${CMAKE_BINARY_DIR}/xsimd-include/xsimd" SYMBOLIC)
set(XSIMD_INCLUDE_DIR "${CMAKE_BINARY_DIR}/xsimd-include" CACHE PATH "")
include_directories(SYSTEM "${CMAKE_BINARY_DIR}/xsimd-include")

# No compiler runtime DLL beside the deliverables: GCC's and the C++ library's runtime and winpthreads
# go into each binary.
add_link_options(-static -static-libgcc -static-libstdc++)

# GoogleTest from Debian's sources, built with the same compiler.
set(MELODROSSELUNG_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${MELODROSSELUNG_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
endif()

# Windows binaries run under Wine, in a prefix of the build's own, without Wine's debug chatter.
set(MELODROSSELUNG_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for the tests")
set(MELODROSSELUNG_WINE_ENVIRONMENT "WINEPREFIX=${MELODROSSELUNG_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME WinePrefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/wine-prefix.sh "${MELODROSSELUNG_WINE_PREFIX}")
set_tests_properties(WinePrefix PROPERTIES FIXTURES_SETUP WinePrefix TIMEOUT 300)

# A test binary runs as one test under Wine (starting Wine once per test case would cost more than the
# cases), or split by GoogleTest's sharding into SHARDS tests that ctest can run side by side. Further
# arguments go to the binary.
function(melodrosselung_add_wine_test target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHARDS" "")
    if(NOT arg_SHARDS)
        set(arg_SHARDS 1)
    endif()

    math(EXPR last "${arg_SHARDS} - 1")
    foreach(shard RANGE ${last})
        set(name ${target})
        if(arg_SHARDS GREATER 1)
            set(name ${target}.shard${shard})
        endif()
        add_test(NAME ${name} COMMAND ${target} ${arg_UNPARSED_ARGUMENTS})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "${MELODROSSELUNG_WINE_ENVIRONMENT};GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}"
            FIXTURES_REQUIRED WinePrefix
            TIMEOUT 1800)
    endforeach()
endfunction()

# Windows path of a file of the build machine, as Wine shows it (drive Z: is the root folder; JUCE's File
# takes forward slashes on Windows too).
function(melodrosselung_wine_path out path)
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# The standalone application started under Wine on a virtual display, with a screenshot kept. It has a Wine
# prefix (and so a Wine server) of its own: a server that console tests started without a display would give
# it a desktop without one, where JUCE 7.0.5 cannot create the DXGI factory it needs for its windows.
add_test(NAME StandaloneWindowUnderWine
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/standalone-under-wine.sh
                 "$<TARGET_FILE:Melodrosselung_Standalone>" "${CMAKE_BINARY_DIR}/test-artefacts/standalone-under-wine.png")
set_tests_properties(StandaloneWindowUnderWine PROPERTIES
    ENVIRONMENT "WINEPREFIX=${MELODROSSELUNG_WINE_PREFIX}-display;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
    TIMEOUT 300)

add_test(NAME WindowsDeliverables
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/check-deliverables.sh
                 "${CMAKE_BINARY_DIR}/Melodrosselung_artefacts/$<CONFIG>/VST3/Melodrosselung.vst3" "$<TARGET_FILE:Melodrosselung_Standalone>")
set_tests_properties(WindowsDeliverables PROPERTIES
    ENVIRONMENT "${MELODROSSELUNG_WINE_ENVIRONMENT}" FIXTURES_REQUIRED WinePrefix TIMEOUT 60)
