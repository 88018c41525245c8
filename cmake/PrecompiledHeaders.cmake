# Precompiled headers: JUCE's GUI headers (and GoogleTest's in the tests) are most of what a source
# file of ours costs to compile. Small anchor targets compile them once per build, and every target
# that links JUCE reuses the anchor whose flags it shares:
#   velumo_pch_library  the project's static, shared and module libraries (position independent,
#                       all sanitizers)
#   velumo_pch_fuzzed   the same for the libraries the fuzz targets instrument for coverage (only in a
#                       build with VELUMO_FUZZERS)
#   velumo_pch_test     the programs of velumo_add_gtest (position independent executables, address
#                       checks only)
# The targets are picked at the end of the configure step, so a library or test program added the
# usual way takes part without further ado. Left out: targets with other compile options or a symbol
# visibility of their own (JUCE, generated code, exported code), programs other than the tests, and
# targets that do not link JUCE. A target keeps out with
#   set_property(TARGET <target> PROPERTY VELUMO_NO_PRECOMPILED_HEADERS ON)
# and -DVELUMO_PRECOMPILED_HEADERS=OFF switches them off altogether.
# With ccache, precompiled headers need the sloppiness pch_defines,time_macros (the compiler launcher
# of CompilerSettings.cmake sets it), and clang's need to be made without a time stamp.
option(VELUMO_PRECOMPILED_HEADERS "Precompile the JUCE and GoogleTest headers" ON)
if(VELUMO_FUZZ)
  # A build of only the fuzz targets instruments single libraries with options of their own.
  set(VELUMO_PRECOMPILED_HEADERS OFF)
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(VELUMO_PRECOMPILED_HEADERS OFF)
endif()

set(VELUMO_PCH_HEADERS
  <juce_gui_basics/juce_gui_basics.h>
  <algorithm> <atomic> <cmath> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <thread> <vector>)

if(VELUMO_PRECOMPILED_HEADERS)
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/velumo_pch_anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Anchor of the precompiled headers.\n")

  add_library(velumo_pch_library STATIC ${anchor})
  target_link_libraries(velumo_pch_library PRIVATE juce velumo_warnings)
  target_precompile_headers(velumo_pch_library PRIVATE ${VELUMO_PCH_HEADERS})

  if(VELUMO_FUZZERS)
    # The coverage instrumentation of the fuzz targets' libraries must match their header's.
    add_library(velumo_pch_fuzzed STATIC ${anchor})
    target_link_libraries(velumo_pch_fuzzed PRIVATE juce velumo_warnings)
    target_compile_options(velumo_pch_fuzzed PRIVATE -fsanitize=fuzzer-no-link)
    target_precompile_headers(velumo_pch_fuzzed PRIVATE ${VELUMO_PCH_HEADERS})
  endif()

  if(VELUMO_BUILD_TESTS)
    # Flags and definitions as velumo_add_gtest gives them; its main comes from gtest_main.
    add_executable(velumo_pch_test ${anchor})
    target_link_libraries(velumo_pch_test PRIVATE juce GTest::gmock GTest::gtest_main velumo_warnings)
    velumo_sanitize_address_only(velumo_pch_test)
    velumo_unoptimised_test_code(velumo_pch_test)
    target_compile_definitions(velumo_pch_test PRIVATE
      VELUMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELUMO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_precompile_headers(velumo_pch_test PRIVATE ${VELUMO_PCH_HEADERS} <gtest/gtest.h>
      <gmock/gmock.h>)
  endif()
endif()

# Whether <target> links <wanted>, directly or through other targets.
function(_velumo_links_target target wanted out)
  set(queue ${target})
  set(seen "")
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_velumo_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _velumo_collect_targets(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Runs at the end of the top folder's configure step (deferred below).
function(velumo_apply_precompiled_headers)
  _velumo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target MATCHES "^velumo_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(is_test ${target} VELUMO_TEST_PROGRAM)
    get_target_property(opted_out ${target} VELUMO_NO_PRECOMPILED_HEADERS)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines_hidden ${target} VISIBILITY_INLINES_HIDDEN)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(opted_out OR visibility OR inlines_hidden OR own OR reused)
      continue()
    endif()
    if(is_test)
      set(anchor velumo_pch_test)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" AND "-fsanitize=fuzzer-no-link" IN_LIST options)
      set(anchor velumo_pch_fuzzed)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      set(anchor velumo_pch_library)
    else()
      continue()
    endif()
    if(NOT TARGET ${anchor})
      continue()
    endif()
    # A precompiled header only serves compiles with the flags it was made with.
    get_target_property(anchor_options ${anchor} COMPILE_OPTIONS)
    if(NOT "${options}" STREQUAL "${anchor_options}")
      continue()
    endif()
    _velumo_links_target(${target} juce links_juce)
    if(links_juce AND NOT target STREQUAL "juce")
      target_precompile_headers(${target} REUSE_FROM ${anchor})
      list(APPEND users ${target})
    endif()
  endforeach()
  foreach(target IN LISTS users ITEMS velumo_pch_library velumo_pch_fuzzed velumo_pch_test)
    if(NOT TARGET ${target})
      continue()
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # On a cache miss ccache preprocesses first: with -fpch-preprocess that pass names the
      # precompiled header instead of expanding every header in it again.
      target_compile_options(${target} PRIVATE -fpch-preprocess)
    else()
      # ccache only takes a clang header made without a time stamp (and the users must agree).
      target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
  endforeach()
endfunction()

if(VELUMO_PRECOMPILED_HEADERS)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velumo_apply_precompiled_headers)
endif()
