# The export page's tests: without a display (label sanitize), in real windows driven by X events,
# and through the real device plug-in on the TCP device simulator.
set(VELUMO_EXPORT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
velumo_add_gtest(velumo_export_page_tests SOURCES ${VELUMO_EXPORT_TEST_DIR}/ExportPageTest.cpp
  ${PROJECT_SOURCE_DIR}/calibration-tool/src/audio/tests/HostTestSupport.cpp
  LIBS velumo_view velumo_test_support velumo_plugin_fake LABELS sanitize)
if(TARGET velumo_export_page_tests)
  target_include_directories(velumo_export_page_tests PRIVATE ${PROJECT_SOURCE_DIR}/calibration-tool/src/audio/tests)
endif()
velumo_add_gtest(velumo_export_window_tests SOURCES ${VELUMO_EXPORT_TEST_DIR}/ExportWindowTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/charts/tests/XErrorTolerance.cpp
  LIBS velumo_view velumo_test_support velumo_plugin_fake X11::X11 LABELS sanitize PRIVATE_DISPLAY)
if(VELUMO_BUILD_TESTS)
  velumo_add_gtest(velumo_export_device_tests SOURCES ${VELUMO_EXPORT_TEST_DIR}/ExportSimulatorTest.cpp
    LIBS velumo_view velumo_test_support velumo_plugin_fake tcp_device_sim LABELS sanitize)
  add_dependencies(velumo_export_device_tests HalvexOvrinIO)
  target_compile_definitions(velumo_export_device_tests PRIVATE
    HALVEX_PLUGIN_LIBRARY="$<TARGET_FILE:HalvexOvrinIO>" HALVEX_TCP_PROTO_LIBRARY="$<TARGET_FILE:halvex_tcp_proto>")
endif()
