# A program is never built from a page folder without its index.html: the embedding step refuses
# it, naming the folder, and writes nothing. Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P
cmake_minimum_required(VERSION 3.25)
set(cases
  "missing|"                  # no page folder at all
  "empty|"                    # the folder is there, empty
  "without-index|style.css")  # the page's other files, but no index.html
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  set(folder ${WORK_DIR}/${name})
  set(output ${WORK_DIR}/${name}.cpp)
  file(REMOVE_RECURSE ${folder} ${output})
  if(NOT name STREQUAL "missing")
    file(MAKE_DIRECTORY ${folder})
  endif()
  if(file)
    file(WRITE ${folder}/${file} "body {}\n")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${folder} -DOUTPUT=${output} -P ${SOURCE_DIR}/shell/embed_page.cmake
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(status EQUAL 0)
    message(FATAL_ERROR "${name}: the page was embedded without index.html")
  endif()
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
  if(NOT errors MATCHES "the page folder ${folder} has no index.html")
    message(FATAL_ERROR "${name}: the refusal does not name the folder: ${errors}")
  endif()
  if(EXISTS ${output} OR EXISTS ${output}.tmp)
    message(FATAL_ERROR "${name}: a source was written")
  endif()
endforeach()

# The same step takes a folder that has its index.html.
file(REMOVE_RECURSE ${WORK_DIR}/whole)
file(WRITE ${WORK_DIR}/whole/index.html "<!doctype html>\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${WORK_DIR}/whole -DOUTPUT=${WORK_DIR}/whole.cpp -P ${SOURCE_DIR}/shell/embed_page.cmake
  RESULT_VARIABLE status)
file(READ ${WORK_DIR}/whole.cpp embedded)
if(NOT status EQUAL 0 OR NOT embedded MATCHES "\"/index.html\"")
  message(FATAL_ERROR "a whole page folder was not embedded")
endif()
