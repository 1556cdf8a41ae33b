# The vector kernels (xsimd, header-only): a baseline build everywhere, and on x86-64 a second build for
# AVX2 that the program picks at run time where the processor has it. FMA stays off in both so that
# their results agree to the bit. MELODROSSELUNG_SIMD_BASELINE_ONLY leaves the second build out.
find_path(XSIMD_INCLUDE_DIR xsimd/xsimd.hpp REQUIRED)
target_include_directories(Melodrosselung PRIVATE ${XSIMD_INCLUDE_DIR})

option(MELODROSSELUNG_SIMD_BASELINE_ONLY "Build the vector kernels for the baseline instruction set only" OFF)

# MinGW's GCC cannot keep the stack 32-byte aligned for spilled AVX values, so its builds keep the baseline.
set(simd_baseline_only ${MELODROSSELUNG_SIMD_BASELINE_ONLY})
if(MINGW)
    set(simd_baseline_only ON)
endif()

if(simd_baseline_only)
    target_compile_definitions(Melodrosselung PUBLIC MELODROSSELUNG_SIMD_BASELINE_ONLY=1)
endif()

if(NOT simd_baseline_only AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    # Listed after the baseline file: should the linker ever have to pick one copy of a shared inline
    # function, it keeps the first, built for the baseline.
    target_sources(Melodrosselung PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/SimdKernelsAvx2.cpp)
    target_compile_definitions(Melodrosselung PRIVATE MELODROSSELUNG_HAS_AVX2_KERNELS=1)
    # For the tests (tests/CMakeLists.txt), which run on both builds of the kernels where there are two.
    set(MELODROSSELUNG_AVX2_KERNELS_BUILT ON PARENT_SCOPE)

    if(MSVC)
        set(avx2_flags /arch:AVX2)
    else()
        set(avx2_flags -mavx2 -mno-fma)
    endif()

    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/SimdKernelsAvx2.cpp TARGET_DIRECTORY Melodrosselung
                                PROPERTIES COMPILE_OPTIONS "${avx2_flags}")
endif()
