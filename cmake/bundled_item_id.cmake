# Writes the source that tells the `brightleaf` program the build id of the item library built
# with it (libbrightleaf.so), so that a window session can tell that library from any other
# and run its item on the program's own copy of the engine. Without readelf or a build id the
# id is empty, which matches no library: the session then loads the library as any other.
#   cmake -DREADELF=... -DLIBRARY=... -DOUTPUT=... -P bundled_item_id.cmake
set(id "")
if(READELF)
  execute_process(COMMAND ${READELF} -n ${LIBRARY} OUTPUT_VARIABLE notes RESULT_VARIABLE result
                  ERROR_QUIET)
  if(result EQUAL 0 AND notes MATCHES "Build ID: ([0-9a-f]+)")
    set(id ${CMAKE_MATCH_1})
  endif()
endif()
file(WRITE ${OUTPUT}.new
  "// Made by cmake/bundled_item_id.cmake from the item library built with this program.\n"
  "#include \"bundled_item.h\"\n\n"
  "namespace bl::cli {\n"
  "extern const char kBundledItemBuildId[] = \"${id}\";\n"
  "}  // namespace bl::cli\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
