#pragma once
// Chooses and opens the store one backend instance keeps its data in.

#include "devbackend/config.hpp"
#include "devbackend/store.hpp"

#include <cstddef>
#include <memory>

namespace kestrova::devbackend {

// `connections`: how many transactions may run at once. Throws when the store cannot be opened.
std::unique_ptr<Store> makeStore(const Config& config, std::size_t connections);

} // namespace kestrova::devbackend
