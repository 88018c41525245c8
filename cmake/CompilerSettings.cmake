# Warnings and sanitizers for the project's own targets (JUCE and generated code are built quieter).
add_library(velumo_warnings INTERFACE)
target_compile_options(velumo_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

if(VELUMO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sanitizer reports need function names and line numbers, not full debug information: -g1 keeps the
# line tables and makes the sanitizer builds markedly cheaper to compile and link. -O1 (after the
# build type's -O2, so it wins) is the level the sanitizers are designed for: reports stay exact and
# the builds compile in much less time.
if(VELUMO_SANITIZE OR VELUMO_TSAN)
  add_compile_options(-g1 -O1)
endif()

# LLVM's linker links the sanitizer builds' programs in about a third of the time of the system's
# (a hundred test programs, each with JUCE and the sanitizer runtimes).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VELUMO_HAVE_LLD)
  if(VELUMO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# velumo_sanitize_address_only(<target>...)
#
# In the AddressSanitizer + UndefinedBehaviorSanitizer build, the undefined-behaviour checks belong to
# the code under test. The test programs themselves, JUCE and generated protocol code keep the
# address checks only: instrumenting them for undefined behaviour multiplies their compile time and
# finds nothing of ours. The runtime stays linked, so checked libraries still report.
function(velumo_sanitize_address_only)
  if(VELUMO_SANITIZE)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    endforeach()
  endif()
endfunction()

# velumo_unoptimised_test_code(<target>...)
#
# In the sanitizer builds the test programs' own code (and the benchmarks', which the address build
# only compiles) is not optimised: the work under test is in the libraries, which keep -O1, and the
# checks are the same. It halves the code generation that makes up most of a test file's compile time.
function(velumo_unoptimised_test_code)
  if(VELUMO_SANITIZE OR VELUMO_TSAN)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -O0)
    endforeach()
  endif()
endfunction()

# velumo_optimised_kernels(<target>...)
#
# The numeric kernels (FIR-to-FIIR fitting, FFT work, the simulated room's rendering) are what most of
# the sanitizer suite's time is spent in, and at -O1 their small complex-arithmetic helpers stay calls.
# They keep the build type's -O2 there, with every sanitizer check still in: a few files compile
# longer, and every test that designs or renders runs markedly quicker.
function(velumo_optimised_kernels)
  if(VELUMO_SANITIZE OR VELUMO_TSAN)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -O2)
    endforeach()
  endif()
endfunction()

# velumo_optimised_kernel_sources(<target> <source>...): the same for single sources of a larger library.
function(velumo_optimised_kernel_sources target)
  if(VELUMO_SANITIZE OR VELUMO_TSAN)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O2)
  endif()
endfunction()

if(VELUMO_TSAN)
  if(VELUMO_SANITIZE)
    message(FATAL_ERROR "VELUMO_TSAN cannot be combined with VELUMO_SANITIZE: use separate build folders")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Compile every project source with ccache when it is available; the scripts set the other ccache
# options. The sloppiness is the build's own: JUCE's sources use __DATE__ and __TIME__, and the
# precompiled headers (PrecompiledHeaders.cmake) are only cached with pch_defines and time_macros.
find_program(CCACHE_PROGRAM ccache)
find_program(ENV_PROGRAM env)
if(CCACHE_PROGRAM AND ENV_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${ENV_PROGRAM}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
