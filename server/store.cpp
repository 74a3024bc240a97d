#include "server/store.hpp"

#include <cstdio>

namespace kestrova::server {

// The cause goes to the log only: callers learn nothing about the storage behind the API.
Error Store::storageFailure(const char* what, const Error& error)
{
    std::fprintf(stderr, "kestrova-server: %s: %s\n", what, error.message.c_str());
    if (error.kind == ErrorKind::unavailable)
        return Error{ErrorKind::unavailable, "The marketplace database is unavailable; try again shortly"};
    return Error{ErrorKind::internal, "Storage error"};
}

} // namespace kestrova::server
