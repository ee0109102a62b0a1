# The Windows program is built so that two builds of the same commit give the same bytes, wherever
# the source tree and the build folder lie: no link time stamp in the PE header, and no absolute
# source or build path in the objects (assertion texts, debug information).
if(MINGW)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    # Given last, so it is tried first: the build folder may lie inside the source tree.
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  add_link_options(-Wl,--no-insert-timestamp)
endif()
