# kestrova_add_suite(<target> [PROPERTIES <test properties>...]): a GoogleTest suite as CTest
# tests. Natively each case is a test of its own; cross-built, the whole suite is one test,
# since every start under the emulator (Wine) costs a second and discovery would start it too.
include(GoogleTest)

function(kestrova_add_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    if(arg_PROPERTIES)
      set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
    endif()
  elseif(arg_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
