# Writes OUTPUT: the web fonts' stylesheets (FONT_CSS, <family>/latin-<weight>.css under FONTSOURCE,
# separated by commas) as one stylesheet beside the family folders, so the page asks for one file,
# not one per weight. Each sheet names its files relative to itself; those become relative to OUTPUT.
# Run as a script (cmake -P) at build time.
set(joined "")
string(REPLACE "," ";" sheets "${FONT_CSS}")
foreach(sheet IN LISTS sheets)
  string(REGEX MATCH "^[^/]+" family "${sheet}")
  file(READ ${FONTSOURCE}/${sheet} css)
  string(FIND "${css}" "url(./files/" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FONTSOURCE}/${sheet} names its font files in a way this step does not know")
  endif()
  string(REPLACE "url(./files/" "url(./${family}/files/" css "${css}")
  string(APPEND joined "${css}\n")
endforeach()
file(WRITE ${OUTPUT} "${joined}")
