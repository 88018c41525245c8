# velumo_add_gtest(<target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [RESOURCE_LOCK <name>]
#                  [COST <seconds>] [PRIVATE_DISPLAY])
#
# One GoogleTest executable whose cases CTest discovers one by one. Labels let CI pick groups
# (for example "sanitize" for the tests that touch parsing, networking and threads, and "tsan" for the
# programs the ThreadSanitizer build runs). RESOURCE_LOCK keeps the program's tests from running beside
# other tests holding the same lock (for example "velumo-instance": the application runs once per
# machine). PRIVATE_DISPLAY runs each test on a virtual X server of its own
# (tools/testsupport/on-private-display.sh): for window tests that move the pointer or take the focus,
# which then run beside each other.
# COST, about the seconds of the program's longest test in the sanitizer build, lets ctest start the
# long tests first, so that they do not hold up the end of a run on few cores.
if(VELUMO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(velumo_add_gtest target)
  if(NOT VELUMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "PRIVATE_DISPLAY" "RESOURCE_LOCK;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_PRIVATE_DISPLAY)
    # The test driver runs the program (also to list its tests) through this launcher.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
      bash ${PROJECT_SOURCE_DIR}/tools/testsupport/on-private-display.sh)
  endif()
  set_property(TARGET ${target} PROPERTY VELUMO_TEST_PROGRAM TRUE)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main velumo_warnings)
  velumo_sanitize_address_only(${target})
  velumo_unoptimised_test_code(${target})
  target_compile_definitions(${target} PRIVATE
    VELUMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELUMO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # ctest runs several test processes at once: keep OpenBLAS from starting a thread per core in each.
  # The time limit is a net for a hung test, never what a test checks: the long programs (with a
  # COST) and the window tests run the design chain or real sweeps under the sanitizers, which on two
  # busy cores take several times as long as alone.
  set(timeout 300)
  if(ARG_COST OR ARG_PRIVATE_DISPLAY)
    set(timeout 900)
  endif()
  set(test_properties TIMEOUT ${timeout} ENVIRONMENT "OPENBLAS_NUM_THREADS=1")
  # "tsan" marks the programs that the ThreadSanitizer build runs; there it is their only label, and
  # elsewhere it is dropped (the discovered tests take one label: discovery flattens lists).
  set(labels ${ARG_LABELS})
  if(VELUMO_TSAN)
    if("tsan" IN_LIST labels)
      set(labels tsan)
    else()
      set(labels "")
    endif()
  else()
    list(REMOVE_ITEM labels tsan)
  endif()
  if(labels)
    list(APPEND test_properties LABELS "${labels}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND test_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_COST)
    list(APPEND test_properties COST ${ARG_COST})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
    PROPERTIES ${test_properties})
endfunction()

# velumo_add_benchmark(<target> SOURCES <files...> LIBS <libs...>)
function(velumo_add_benchmark target)
  if(NOT VELUMO_BUILD_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark velumo_warnings)
  velumo_sanitize_address_only(${target})
  velumo_unoptimised_test_code(${target})
endfunction()

# A test program that loads the real plug-in library and, where named (SIMULATORS tcp-device-sim
# and/or velumo-endpoint-sim), runs the simulator programs: they are built before it, and their
# paths are compile definitions (HALVEX_PLUGIN_LIBRARY, HALVEX_TCP_PROTO_LIBRARY,
# VELUMO_ENDPOINT_SCHEMA_LIBRARY, TCP_DEVICE_SIM_PROGRAM, ENDPOINT_SIM_PROGRAM).
function(velumo_test_with_real_devices target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SIMULATORS" ${ARGN})
  add_dependencies(${target} HalvexOvrinIO ${ARG_SIMULATORS})
  set(paths
    HALVEX_PLUGIN_LIBRARY="$<TARGET_FILE:HalvexOvrinIO>"
    HALVEX_TCP_PROTO_LIBRARY="$<TARGET_FILE:halvex_tcp_proto>"
    VELUMO_ENDPOINT_SCHEMA_LIBRARY="$<TARGET_FILE:velumo_endpoint_schema>")
  if("tcp-device-sim" IN_LIST ARG_SIMULATORS)
    list(APPEND paths TCP_DEVICE_SIM_PROGRAM="$<TARGET_FILE:tcp-device-sim>")
  endif()
  if("velumo-endpoint-sim" IN_LIST ARG_SIMULATORS)
    list(APPEND paths ENDPOINT_SIM_PROGRAM="$<TARGET_FILE:velumo-endpoint-sim>")
  endif()
  target_compile_definitions(${target} PRIVATE ${paths})
endfunction()
