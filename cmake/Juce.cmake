# JUCE 7 from Debian's juce-modules-source, compiled once into one static library that every
# target of the project links (position independent, so the device plug-in can link it too).
set(JUCE_MODULES_DIR /usr/share/juce/modules)
set(JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_cryptography juce_audio_basics juce_audio_devices juce_audio_formats)

pkg_check_modules(JUCE_DEPS REQUIRED IMPORTED_TARGET
  freetype2 alsa jack libpng libjpeg zlib libcurl webkit2gtk-4.0 gtk+-x11-3.0
  flac vorbis vorbisenc vorbisfile ogg)

add_library(juce STATIC)
foreach(m IN LISTS JUCE_MODULES)
  target_sources(juce PRIVATE ${JUCE_MODULES_DIR}/${m}/${m}.cpp)
  target_compile_definitions(juce PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()
target_include_directories(juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_compile_definitions(juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_USE_CURL=1
  JUCE_WEB_BROWSER=1
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)
target_compile_options(juce PRIVATE -w)
velumo_sanitize_address_only(juce)
target_link_libraries(juce PUBLIC PkgConfig::JUCE_DEPS Threads::Threads ${CMAKE_DL_LIBS} rt)
