# Writes a header holding one file's text, byte for byte, as a constant: cmake -DINPUT= -DOUTPUT= -DNAME= -P.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
  "#pragma once\n#include <string_view>\n"
  "namespace sorvi_desktop {\n"
  "inline constexpr char ${NAME}_bytes[] = {${bytes} 0};\n"
  "inline constexpr std::string_view ${NAME}(${NAME}_bytes, ${size});\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
