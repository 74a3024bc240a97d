// Boost.URL's compiled part, built into the program so that every platform gets it the same
// way (Debian's library has no mingw-w64 twin). Used by the address checks of the settings.
#include <boost/url/src.hpp>
