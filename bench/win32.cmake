# Windows programs for the start-time benchmark: a minimal window program, the floor of the real
# window (below), and the console program that times programs' starts to their first window.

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

# The floor that quillock.exe's start is measured against: its window, manifest and icon without
# its own work. The resource script takes the icon from the program's sources and the manifest as
# CMake writes it for the program.
add_executable(start_floor WIN32 StartFloor.cpp StartFloor.rc)
target_include_directories(start_floor PRIVATE ${PROJECT_SOURCE_DIR}/app/res
                                               ${PROJECT_BINARY_DIR}/app/res)
set_source_files_properties(StartFloor.rc PROPERTIES OBJECT_DEPENDS
  "${PROJECT_BINARY_DIR}/app/res/quillock.exe.manifest;${PROJECT_SOURCE_DIR}/app/res/quillock.ico")
target_link_libraries(start_floor PRIVATE comctl32)
quillock_warnings(start_floor)
if(MINGW)
  target_link_options(start_floor PRIVATE -municode)
endif()

# The slot refresh's file tests with the VirtualStore check against those without.
add_executable(virtualstore_bench VirtualStoreBench.cpp)
target_link_libraries(virtualstore_bench PRIVATE quill_app quill_toolkit_win32)
quillock_warnings(virtualstore_bench)
