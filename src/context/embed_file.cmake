# Writes OUTPUT, a C++ source that returns the bytes of INPUT from FUNCTION
# (a qualified name declared elsewhere as std::span<const std::uint8_t> FUNCTION()).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the file readable by editors.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n\n"
  "namespace {\nconst std::uint8_t DATA[] = {\n${bytes}\n};\n}  // namespace\n\n"
  "namespace ${NAMESPACE} {\nstd::span<const std::uint8_t> ${FUNCTION}() { return DATA; }\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
