# Dependencies of the Windows core when cross-building on Debian. Boost and nlohmann-json are
# header-only and platform-neutral, so the build machine's own packages serve; only their two
# folders are linked in, so that the rest of /usr/include never meets mingw's headers.
set(hostHeaders ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${hostHeaders})
foreach(folder boost nlohmann)
  if(NOT EXISTS ${hostHeaders}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${hostHeaders}/${folder} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${hostHeaders})
# Asio on Windows sits on Winsock.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${hostHeaders})

# Windows 10 is the oldest target; keep windows.h from defining min and max; Unicode (W) API names.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# Beast's templates overflow the default COFF section count.
add_compile_options(-Wa,-mbig-obj)
# std::binary_semaphore on sem_t. libstdc++ 12 builds it on its atomic wait, which on a target
# without futexes (mingw-w64) can lose a wake-up for good: a std::stop_callback whose callback
# runs on another thread while it is destroyed (every stop-aware wait that a stop request ends)
# then sleeps for ever. Every object of the program is built with it, so the ABI is one.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

if(KESTROVA_TESTS)
  # GoogleTest from Debian's sources, built for Windows like the suites (GTest::gtest_main).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
