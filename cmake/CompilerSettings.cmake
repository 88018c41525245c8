# Warnings and sanitizers for the project's own targets (JUCE and generated code are built quieter).
add_library(velumo_warnings INTERFACE)
target_compile_options(velumo_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

if(VELUMO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sanitizer reports need function names and line numbers, not full debug information: -g1 keeps the
# line tables and makes the sanitizer builds markedly cheaper to compile and link.
if(VELUMO_SANITIZE OR VELUMO_TSAN)
  add_compile_options(-g1)
endif()

if(VELUMO_TSAN)
  if(VELUMO_SANITIZE)
    message(FATAL_ERROR "VELUMO_TSAN cannot be combined with VELUMO_SANITIZE: use separate build folders")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Compile every project source with ccache when it is available; the scripts set the ccache options.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
