# The settings file reader and writer; a library of its own so its tests need no GUI.
add_library(quill_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/IniDocument.cpp)
target_link_libraries(quill_settings PUBLIC quill_os)
target_include_directories(quill_settings PUBLIC ${PROJECT_SOURCE_DIR})
quillock_warnings(quill_settings)
