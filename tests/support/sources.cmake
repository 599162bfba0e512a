# The test support library's sources, shared by the tests and the fuzz
# build (which compiles them again with its instrumentation).
set(TARFLT_SUPPORT_SOURCES archive_session.cpp linked.cpp lzw_encoder.cpp reader_fixture.cpp
  tar_reading.cpp tar_records.cpp tar_writer.cpp)
list(TRANSFORM TARFLT_SUPPORT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
