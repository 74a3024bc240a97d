// Boost.URL's compiled part, built into platform so that every operating system gets it the same
// way (Debian's library has no mingw-w64 twin). Used by url.cpp alone.
#include <boost/url/src.hpp>
