# kestrova_add_suite(<target> [WINE_SECONDS <n>] [PROPERTIES <test properties>...]): a GoogleTest
# suite as CTest tests. Natively each case is a test of its own; cross-built, the whole suite is
# one test, since every start under the emulator (Wine) costs a second and discovery would start it
# too. There the launcher ends the suite after WINE_SECONDS (default 30: a few times its usual
# length, so a hang fails fast) and names the case it hung in; CTest's own limit is the backstop.
# scripts/test.sh runs the suites side by side (ctest -j): a suite that needs something only one
# may use at a time (the machine's container engine, a network namespace, a fixed port) says so,
# e.g. PROPERTIES RESOURCE_LOCK container_engine; one that needs a service started first, with
# FIXTURES_REQUIRED (the page suites' page_built).
include(GoogleTest)

function(kestrova_add_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WINE_SECONDS" "PROPERTIES")
  if(CMAKE_CROSSCOMPILING)
    if(NOT arg_WINE_SECONDS)
      set(arg_WINE_SECONDS 30)
    endif()
    math(EXPR backstop "${arg_WINE_SECONDS} + 30")
    add_test(NAME ${target} COMMAND ${target})
    if(arg_PROPERTIES)
      set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
    endif()
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT KESTROVA_WINE_SUITE_SECONDS=${arg_WINE_SECONDS} TIMEOUT ${backstop})
  elseif(arg_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
