# Known false positives of GCC 12 (Debian 12's compiler, native and mingw-w64), each silenced in the
# one file it occurs in, with its reason and its GCC bug. Included after every target exists. Under
# another compiler, or a GCC that no longer has the fault, the files warn as any other would.

# kestrova_gcc12_false_positive(<warning> BUG <number> FILES <target>:<source>...): no -W<warning>
# for these sources of these targets under GCC 12. A target this build lacks (the server in the
# Windows build) is passed over; a source that is gone is an error, so no entry outlives its line.
function(kestrova_gcc12_false_positive warning)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BUG" "FILES")
  if(NOT arg_BUG)
    message(FATAL_ERROR "kestrova_gcc12_false_positive(${warning}): name the GCC bug")
  endif()
  set(gcc12 "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>")
  foreach(entry IN LISTS arg_FILES)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 source)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
      message(FATAL_ERROR "kestrova_gcc12_false_positive(${warning}): ${source} is gone; drop its entry")
    endif()
    if(TARGET ${target})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_OPTIONS "$<${gcc12}:-Wno-${warning}>")
    endif()
  endforeach()
endfunction()

# Optimised, std::operator+(const char*, std::string&&) inlined: a memcpy of 2^63 bytes "may
# overlap" inside the string it prepends to.
kestrova_gcc12_false_positive(restrict BUG 105329 FILES
  kestrova_relay:agent/relay/headers.cpp
  kestrova_settings:app/settings.cpp
  kestrova_tunnel:agent/tunnel/loopback_acceptor.cpp
  kestrova_server:server/config.cpp
  kestrova_server:server/http_session.cpp
  kestrova_server:server/postgres_connection.cpp
  kestrova_host_core:host/run_command.cpp
  kestrova_server:server/money_text.cpp
  kestrova_shell_engine:shell/gtk/page_channel.cpp)

# Every std::optional<int> read is behind its has-value check; GCC 12 loses track of the check once
# the optionals of a parse are kept side by side.
kestrova_gcc12_false_positive(maybe-uninitialized BUG 80635 FILES
  kestrova_server:server/clock.cpp)

# A std::stop_token copied after other copies of it were destroyed: GCC 12 follows the path on which
# a destroyed copy was the last owner and freed the shared state, which cannot happen while the
# thread's own stop source still owns it.
kestrova_gcc12_false_positive(use-after-free BUG 104232 FILES
  kestrova_endpoint:agent/endpoint/endpoint_task.cpp)
