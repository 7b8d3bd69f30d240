# Writes INPUT into OUTPUT as a C++ function NAME returning the text as a std::string_view, so
# that the program carries the data file and never opens it at run time.
file(READ "${INPUT}" text)
string(FIND "${text}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}" "// Generated from ${NAME_OF_SOURCE} at build time; do not edit.\n"
    "#include <string_view>\n\n"
    "namespace ${NAMESPACE} {\n\n"
    "std::string_view ${NAME}() {\n"
    "    return R\"embedded(${text})embedded\";\n"
    "}\n\n"
    "}  // namespace ${NAMESPACE}\n")
