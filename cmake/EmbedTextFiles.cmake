# cmake -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DFUNCTIONS=<f1|f2> -DFILES=<a|b> -P EmbedTextFiles.cmake
# Writes a source file in which each function `std::string_view fN()` returns
# the bytes of file N exactly as they are, so the texts are part of the program
# and can't be changed by editing an installed copy.
string(REPLACE "|" ";" FUNCTIONS "${FUNCTIONS}")
string(REPLACE "|" ";" FILES "${FILES}")
list(LENGTH FUNCTIONS count)
math(EXPR last "${count} - 1")
set(body "// Generated from the text files under resources/ at build time; do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n")
foreach(i RANGE ${last})
  list(GET FUNCTIONS ${i} function)
  list(GET FILES ${i} file)
  file(READ ${file} bytes HEX)
  string(LENGTH "${bytes}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND body "const unsigned char ${function}Bytes[${size} + 1] = {${bytes}0};\n")
  set(size_${i} ${size})
endforeach()
string(APPEND body "} // namespace\n\n")
foreach(i RANGE ${last})
  list(GET FUNCTIONS ${i} function)
  string(APPEND body "std::string_view ${function}() {\n"
         "    return {reinterpret_cast<const char*>(${function}Bytes), ${size_${i}}};\n}\n\n")
endforeach()
string(APPEND body "} // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT} "${body}")
