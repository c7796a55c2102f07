# Turns a PEM bundle into a C++ source that defines moldura::https::public_web_roots().
# Run at build time: cmake -DINPUT=<bundle> -DOUTPUT=<source> -P embed_roots.cmake
#
# The bytes go out as a char array, not a string literal: some compilers cap the length of one literal (and of a
# concatenation of them) far below the size of a CA bundle.

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_roots.cmake needs -DINPUT=<bundle> and -DOUTPUT=<source>")
endif()

file(READ "${INPUT}" head LIMIT 65536)
string(FIND "${head}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line (CMake's regular expressions have no counted repetition).
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.

#include <moldura/public_roots.hpp>

namespace moldura::https {
namespace {

// The bundle followed by a terminating zero, which the view leaves out.
const unsigned char bundle[] = {
${bytes}0x00};

} // namespace

std::string_view public_web_roots() { return { reinterpret_cast<const char*>(bundle), sizeof bundle - 1 }; }

} // namespace moldura::https
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
