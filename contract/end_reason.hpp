#pragma once
// Why a rental ended, and the name each reason has in the server's records and in the ledger the
// page reads.

#include <optional>
#include <string_view>

namespace kestrova::contract {

enum class EndReason { stopped, walletEmpty, hostSilent, notReady, unlisted, maxTime, idle };

const char* endReasonName(EndReason reason); // a literal, for the stores' bindings too
std::optional<EndReason> endReasonNamed(std::string_view name);

} // namespace kestrova::contract
