#pragma once
// The commands an operator runs beside the server, on the same settings and database:
//   kestrova-server books      the marketplace's sums; exit status 1 when they do not hold
//   kestrova-server reconcile  asks the payment service about open orders and credits captured ones
// Each prints what it found or did on `out`, and returns the program's exit status.

#include "server/config.hpp"

#include <ostream>

namespace kestrova::server {

int booksCommand(const Config& config, std::ostream& out);
int reconcileCommand(const Config& config, std::ostream& out);

} // namespace kestrova::server
