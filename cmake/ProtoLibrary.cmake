# velumo_add_proto_warning_test(<target> PROTOS <files...> IMPORT_DIRS <dirs...>)
#
# A test that protoc reads the .proto files without a warning (a schema without its syntax line
# makes protoc warn in every build).
function(velumo_add_proto_warning_test target)
  cmake_parse_arguments(ARG "" "" "PROTOS;IMPORT_DIRS" ${ARGN})
  if(NOT VELUMO_BUILD_TESTS)
    return()
  endif()
  set(includes)
  foreach(dir IN LISTS ARG_IMPORT_DIRS)
    list(APPEND includes -I${dir})
  endforeach()
  add_test(NAME ProtoSchemas.${target}.ReadWithoutWarnings
    COMMAND protobuf::protoc --fatal_warnings ${includes} --descriptor_set_out=/dev/null ${ARG_PROTOS}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # The missing syntax line is logged, not reported as a warning that --fatal_warnings makes fatal.
  set_tests_properties(ProtoSchemas.${target}.ReadWithoutWarnings PROPERTIES
    FAIL_REGULAR_EXPRESSION "[Ww][Aa][Rr][Nn]" LABELS sanitize TIMEOUT 60)
endfunction()

# velumo_add_proto_library(<target> PROTOS <files...> [GRPC] [SHARED] [IMPORT_DIRS <dirs...>])
#
# Generates C++ from .proto files with protoc (and grpc_cpp_plugin when GRPC is given) and builds
# them into a static library, or a shared one with SHARED. Generated headers are found as
# "<relative path of the .proto>.pb.h" from the target's binary folder, mirroring the import paths
# the .proto files use.
function(velumo_add_proto_library target)
  cmake_parse_arguments(ARG "GRPC;SHARED" "" "PROTOS;IMPORT_DIRS" ${ARGN})
  if(NOT ARG_PROTOS)
    message(FATAL_ERROR "velumo_add_proto_library(${target}): no PROTOS")
  endif()
  if(NOT ARG_IMPORT_DIRS)
    set(ARG_IMPORT_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  file(MAKE_DIRECTORY ${out_dir})

  if(ARG_SHARED)
    # A schema that a dlopen'ed plug-in also uses: one copy per process, never unloaded, since the
    # process's protobuf refuses a second registration of the same files fatally.
    add_library(${target} SHARED ${ARG_PROTOS})
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  else()
    add_library(${target} STATIC ${ARG_PROTOS})
  endif()
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
  target_include_directories(${target} PUBLIC ${out_dir})
  target_compile_options(${target} PRIVATE -w)
  velumo_sanitize_address_only(${target})
  protobuf_generate(TARGET ${target} LANGUAGE cpp
    IMPORT_DIRS ${ARG_IMPORT_DIRS} PROTOC_OUT_DIR ${out_dir})
  velumo_add_proto_warning_test(${target} PROTOS ${ARG_PROTOS} IMPORT_DIRS ${ARG_IMPORT_DIRS})
  if(ARG_GRPC)
    target_link_libraries(${target} PUBLIC gRPC::grpc++)
    protobuf_generate(TARGET ${target} LANGUAGE grpc
      GENERATE_EXTENSIONS .grpc.pb.h .grpc.pb.cc
      PLUGIN "protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>"
      IMPORT_DIRS ${ARG_IMPORT_DIRS} PROTOC_OUT_DIR ${out_dir})
  endif()
endfunction()
