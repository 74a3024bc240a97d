# Writes the assembled page's index.html with a modulepreload link for every module of the page,
# so the engine fetches them all at once instead of one import level after another. Run as a script
# (cmake -P) at build time with PAGE_DIR, the assembled folder.
file(GLOB modules RELATIVE ${PAGE_DIR} ${PAGE_DIR}/modules/*.mjs)
list(SORT modules)
# The entry first: it is needed before any of its imports.
list(REMOVE_ITEM modules modules/main.mjs)
set(links "<link rel=\"modulepreload\" href=\"modules/main.mjs\">\n")
foreach(module IN LISTS modules)
  string(APPEND links "<link rel=\"modulepreload\" href=\"${module}\">\n")
endforeach()

file(READ ${PAGE_DIR}/index.html html)
# Ahead of the stylesheets and scripts, so the module fetches start with the first ones.
set(anchor "</title>\n")
string(FIND "${html}" "${anchor}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE_DIR}/index.html has no </title> line to put the module preloads after")
endif()
string(REPLACE "${anchor}" "${anchor}${links}" html "${html}")
file(WRITE ${PAGE_DIR}/index.html "${html}")
