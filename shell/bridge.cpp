#include "shell/bridge.hpp"

#include <exception>

namespace kestrova::shell {
namespace {

bool matches(ArgKind kind, const nlohmann::json& value)
{
    switch (kind) {
    case ArgKind::text:
        return value.is_string();
    case ArgKind::flag:
        return value.is_boolean();
    }
    return false;
}

Error reject(std::string text) { return {ErrorKind::badRequest, std::move(text)}; }

} // namespace

void Bridge::add(std::string name, std::vector<ArgKind> params, BridgeHandler handler)
{
    operations_.insert_or_assign(std::move(name), Operation{std::move(params), std::move(handler)});
}

std::vector<std::string> Bridge::names() const
{
    std::vector<std::string> result;
    for (const auto& entry : operations_)
        result.push_back(entry.first);
    return result;
}

Result<PreparedCall> Bridge::prepare(const nlohmann::json& message) const
{
    if (!message.is_object())
        return reject("malformed bridge message");
    auto op = message.find("op");
    if (op == message.end() || !op->is_string())
        return reject("malformed bridge message");
    auto found = operations_.find(op->get_ref<const std::string&>());
    if (found == operations_.end())
        return reject("unknown operation " + op->dump());
    const Operation& operation = found->second;
    const std::string& name = found->first;

    auto args = message.find("args");
    if (args == message.end() || !args->is_array())
        return reject(name + ": arguments must be a list");
    if (args->size() != operation.params.size())
        return reject(name + " takes " + std::to_string(operation.params.size()) + " argument(s), got "
            + std::to_string(args->size()));
    for (std::size_t i = 0; i < args->size(); ++i)
        if (!matches(operation.params[i], (*args)[i]))
            return reject(name + ": argument " + std::to_string(i + 1) + " has the wrong type");

    // The call carries its own copy of the handler: it may outlive the table.
    return PreparedCall([handler = operation.handler, values = args->get<BridgeArgs>(), name]() -> BridgeResult {
        try {
            return handler(values);
        } catch (const std::exception& e) {
            return failure(name + " failed: " + e.what());
        } catch (...) {
            return failure(name + " failed");
        }
    });
}

} // namespace kestrova::shell
