#include "platform/child_process.hpp"

namespace kestrova::platform {

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments, std::stop_token stop)
{
    ChildResult result;
    auto child = ChildProcess::start({.program = program, .arguments = arguments});
    if (!child)
        return result;
    result.started = true;
    // Declared after the child, so it is gone before the child's handle is.
    std::stop_callback killOnStop(stop, [&child] { child->kill(); });
    result.output = child->readAll();
    result.exitStatus = child->wait();
    return result;
}

} // namespace kestrova::platform
