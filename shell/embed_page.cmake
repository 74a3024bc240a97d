# Writes OUTPUT: one C++ source holding every file under PAGE_DIR as a byte array, plus the table
# that kestrova::shell::embeddedPage() returns. Run as a script (cmake -P) at build time.
# A folder without index.html stops the build: the program would open a blank window.
# Another folder is embedded the same way with INCLUDE (the header declaring the entry type and
# function), NAMESPACE, ENTRY (the entry type; its span is ENTRY followed by "s") and FUNCTION.
if(NOT DEFINED FUNCTION)
  if(NOT EXISTS ${PAGE_DIR}/index.html)
    message(FATAL_ERROR "the page folder ${PAGE_DIR} has no index.html: the program would show a blank window")
  endif()
  set(INCLUDE shell/page_assets.hpp)
  set(NAMESPACE kestrova::shell)
  set(ENTRY PageFile)
  set(FUNCTION embeddedPage)
endif()
file(GLOB_RECURSE files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT files)

set(arrays "")
set(table "")
set(index 0)
foreach(file IN LISTS files)
  file(READ ${PAGE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # The trailing 0 keeps empty files legal C++; the table carries the real size.
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${file}\", {file${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT}.tmp
"// Generated from an embedded folder at build time; do not edit.
#include \"${INCLUDE}\"

namespace ${NAMESPACE} {
namespace {
${arrays}
const ${ENTRY} files[] = {
${table}};
} // namespace

${ENTRY}s ${FUNCTION}() { return files; }

} // namespace ${NAMESPACE}
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
