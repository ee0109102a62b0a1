# Windows-only programs for the start-time benchmark (tools/bench.sh): a minimal window program
# that sets the floor, and the console program that times a program's start to its window.
# They are part of the Windows build, whether or not the other benchmarks are built, and
# included once however many list files pull them in.
include_guard(GLOBAL)

# Built like quillock.exe: GUI subsystem, wide entry point, the toolchain's static runtime.
add_executable(minimal_window WIN32 ${CMAKE_CURRENT_LIST_DIR}/MinimalWindow.cpp)
quillock_warnings(minimal_window)

add_executable(start_timer ${CMAKE_CURRENT_LIST_DIR}/StartTimer.cpp)
target_link_libraries(start_timer PRIVATE quill_os winmm)
quillock_warnings(start_timer)

if(MINGW)
  target_link_options(minimal_window PRIVATE -municode)
  target_link_options(start_timer PRIVATE -municode)
endif()
