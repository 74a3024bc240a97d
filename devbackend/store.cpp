#include "devbackend/store.hpp"

#include <cstdio>

namespace kestrova::devbackend {

// The cause goes to the log only: callers learn nothing about the storage behind the API.
Failure Store::storageFailure(const char* what, const std::string& error)
{
    std::fprintf(stderr, "devbackend: %s: %s\n", what, error.c_str());
    return Failure{FailureKind::internal, "Storage error"};
}

} // namespace kestrova::devbackend
