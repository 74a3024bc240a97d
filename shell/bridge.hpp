#pragma once
// The table of operations page script may call by name. The shell decodes each incoming
// message with prepare() on the UI thread and runs the prepared call on a worker thread.
// A Bridge is filled before the shell starts and only read afterwards, so const use is
// thread-safe; handlers must be thread-safe themselves (several calls may overlap).

#include "platform/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrova::shell {

enum class ArgKind { text, flag };

using BridgeArgs = std::vector<nlohmann::json>;
// Gets arguments already checked against the declared kinds; returns the JSON result.
using BridgeHandler = std::function<nlohmann::json(const BridgeArgs&)>;

// Outcome of one call: a JSON value for a resolved promise, or the error whose message is the
// text of the rejection.
using BridgeResult = Result<nlohmann::json>;
using PreparedCall = std::function<BridgeResult()>;

class Bridge {
public:
    void add(std::string name, std::vector<ArgKind> params, BridgeHandler handler);
    std::vector<std::string> names() const;

    // A call ready to run; fails with the rejection text when the message names no operation of
    // the table or carries arguments of the wrong number or kind.
    // message: {"op": <name>, "args": [...]} as sent by the page's relay.
    Result<PreparedCall> prepare(const nlohmann::json& message) const;

private:
    struct Operation {
        std::vector<ArgKind> params;
        BridgeHandler handler;
    };
    std::map<std::string, Operation, std::less<>> operations_;
};

} // namespace kestrova::shell
