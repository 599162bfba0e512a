# Fails when a file of src/ includes a header by a relative path that
# leaves its folder ("../"): such a path would reach a layer above past the
# include directories that keep each layer to the ones below it.
#
#   cmake -DSOURCE_DIR=<src> -P check_includes.cmake
file(GLOB_RECURSE files ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(found "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
    string(APPEND found "  src/${name}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Headers of another layer are named from its folder (\"reader/reader.h\"), never by \"../\":\n${found}")
endif()
