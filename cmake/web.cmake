# The page (./web.sh), made with Emscripten from the same sources: the core,
# the software back end and the app's shared pieces, with src/web as the
# platform. No SDL, GL, FreeType, libpng or FFmpeg: the browser's canvas,
# CompressionStream and downloads stand in, and the HUD's glyph atlas comes
# from the native build (scripts/whorl_atlas).
#   emcmake cmake -S . -B build-web/threads -DWHORL_ATLAS=FILE [-DWHORL_WEB_THREADS=OFF]
option(WHORL_WEB_THREADS "The engine's pool on Web Workers, for a cross-origin isolated page" ON)
set(WHORL_ATLAS "" CACHE FILEPATH "The HUD's glyph atlas that the native whorl_atlas wrote")
if(NOT EXISTS "${WHORL_ATLAS}")
  message(FATAL_ERROR "WHORL_ATLAS: '${WHORL_ATLAS}' is not a file: build the native whorl_atlas and run it first")
endif()

# The simulation must stay bit exact: nothing fused, the same on every target.
add_compile_options(-msimd128 -msse2 -O2 -ffp-contract=off)
add_library(Threads::Threads INTERFACE IMPORTED)
if(WHORL_WEB_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()

# {fmt} and fast_float, header only, from Debian's packages: Emscripten's
# sysroot does not look in /usr/include, so this folder links just those two.
set(WHORL_WEB_SYSTEM ${PROJECT_BINARY_DIR}/system-include)
file(MAKE_DIRECTORY ${WHORL_WEB_SYSTEM})
foreach(lib fmt fast_float)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing (apt-get install libfmt-dev libfast-float-dev)")
  endif()
  file(CREATE_LINK /usr/include/${lib} ${WHORL_WEB_SYSTEM}/${lib} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${WHORL_WEB_SYSTEM})

add_subdirectory(src/engine)
add_subdirectory(src/software)
add_subdirectory(src/particles)
add_subdirectory(src/tools)
add_subdirectory(src/palettes)
add_subdirectory(src/control)
add_subdirectory(src/render)
add_subdirectory(src/web)

# The app's pieces a page shares with the desktop; file_io is plain POSIX
# (the page's files are Emscripten's in-memory ones).
add_library(whorl_app_web STATIC
  app/session.cpp app/script.cpp app/recorder.cpp app/state_json.cpp app/picture_texts.cpp app/surface_size.cpp
  src/image/file_io.cpp)
target_include_directories(whorl_app_web PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(whorl_app_web PUBLIC whorl_render whorl_software PRIVATE whorl_warnings)
target_compile_definitions(whorl_app_web PRIVATE WHORL_VERSION="${PROJECT_VERSION}")

set(WHORL_WEB_EXPORTS
  _whorl_start _whorl_threads _whorl_frame _whorl_replay _whorl_playing _whorl_state _whorl_steps _whorl_width
  _whorl_height _whorl_screen _whorl_key _whorl_mouse _whorl_release_all _whorl_save _whorl_download_recording
  _malloc _free)
list(JOIN WHORL_WEB_EXPORTS "," WHORL_WEB_EXPORTS)
add_executable(whorlcraft app/web_main.cpp)
target_link_libraries(whorlcraft PRIVATE whorl_app_web whorl_web whorl_warnings)
target_compile_definitions(whorlcraft PRIVATE WHORL_VERSION="${PROJECT_VERSION}")
if(WHORL_WEB_THREADS)
  set_target_properties(whorlcraft PROPERTIES SUFFIX ".js")
else()
  set_target_properties(whorlcraft PROPERTIES SUFFIX ".js" OUTPUT_NAME whorlcraft-st)
endif()
target_link_options(whorlcraft PRIVATE
  -O2 -sMODULARIZE=1 -sEXPORT_NAME=createWhorlcraft -sENVIRONMENT=web,worker
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=268435456 -sMAXIMUM_MEMORY=4GB -sTOTAL_STACK=8388608
  "-sEXPORTED_FUNCTIONS=[${WHORL_WEB_EXPORTS}]"
  "SHELL:--preload-file ${PROJECT_SOURCE_DIR}/data/Palettes@/data/Palettes"
  "SHELL:--preload-file ${WHORL_ATLAS}@/data/hud-atlas.bin")
if(WHORL_WEB_THREADS)
  # Workers made before the page starts, as many as the page asks threads for:
  # the pool's threads then start without the page's thread waiting on one.
  target_link_options(whorlcraft PRIVATE -sPTHREAD_POOL_SIZE=Module.whorlThreads)
endif()
set_property(TARGET whorlcraft APPEND PROPERTY LINK_DEPENDS ${WHORL_ATLAS})
