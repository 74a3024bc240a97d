# The warnings every build asks for, and KESTROVA_WERROR, with which a new warning fails the build
# (scripts/test.sh, scripts/package.sh and bench/fuzz.sh turn it on, so CI does).
option(KESTROVA_WERROR "Fail the build on a compiler warning" OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KESTROVA_WERROR)
  add_compile_options(-Werror)
endif()
