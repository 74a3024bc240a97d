#pragma once
// The machine list's query string: filters, order and paging as the page asks for them, checked,
// and the cursor that carries a page's end to the next request. Pure; thread-safe.

#include "server/store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::server {

// The largest page a request may ask for.
constexpr std::int64_t maxListPage = 500;

struct ListRequest {
    MachineQuery query; // its `limit` is the page asked for, or every machine
    bool paged = false; // a limit or a cursor was given: the reply says where the next page starts
};

// `target` is the request's target (path and query). Unknown parameters are ignored; a value that
// is not what its parameter takes is a bad request with a text naming it.
Result<ListRequest> readListRequest(std::string_view target);

// The cursor of the page that ends with `last`, in `order`; opaque to clients.
std::string listCursor(MachineOrder order, const MachineListing& last);

} // namespace kestrova::server
