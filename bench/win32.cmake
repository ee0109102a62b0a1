# Windows programs for the start-time benchmark: a minimal window program that sets the floor, and
# the console program that times a program's start to its first window.

# Built like quillock.exe: GUI subsystem, wide entry point, the toolchain's static runtime.
add_executable(minimal_window WIN32 MinimalWindow.cpp)
quillock_warnings(minimal_window)

add_executable(start_timer StartTimer.cpp)
target_link_libraries(start_timer PRIVATE quill_os winmm)
quillock_warnings(start_timer)

if(MINGW)
  target_link_options(minimal_window PRIVATE -municode)
  target_link_options(start_timer PRIVATE -municode)
endif()
