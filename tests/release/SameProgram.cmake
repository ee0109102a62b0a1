# Two links of the program, in folders of different names, must give the same bytes, and the
# PE header must carry no link time stamp (two links within one second would hide one).
#   cmake -DFIRST=a/quillock.exe -DSECOND=b/quillock.exe -P SameProgram.cmake
file(SHA256 "${FIRST}" first)
file(SHA256 "${SECOND}" second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "${FIRST} and ${SECOND} differ: the build is not reproducible")
endif()

# The PE header's offset stands at 0x3C; its time stamp 8 bytes further on.
file(READ "${FIRST}" offsetBytes OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" offsetHex "${offsetBytes}")
math(EXPR stampOffset "0x${offsetHex} + 8")
file(READ "${FIRST}" stamp OFFSET ${stampOffset} LIMIT 4 HEX)
if(NOT stamp STREQUAL "00000000")
  message(FATAL_ERROR "${FIRST} carries a link time stamp (${stamp})")
endif()
message(STATUS "two links agree (SHA-256 ${first}); no link time stamp")
