#include "platform/child_process.hpp"

namespace kestrova::platform {

ChildResult runChild(ChildLaunch launch, std::stop_token stop)
{
    ChildResult result;
    launch.captureOutput = true;
    launch.captureErrors = true;
    auto child = ChildProcess::start(launch);
    if (!child)
        return result;
    result.started = true;
    // Declared after the child, so it is gone before the child's handle is.
    std::stop_callback killOnStop(stop, [&child] { child->kill(); });
    result.output = child->readAll();
    result.exitStatus = child->wait();
    result.errorLine = child->firstErrorLine();
    return result;
}

std::string ChildResult::reason() const
{
    if (!started)
        return notStartedReason;
    if (!exitStatus)
        return "ended by a signal";
    std::string text = "exit status " + std::to_string(*exitStatus);
    if (!errorLine.empty())
        text += ": " + errorLine;
    return text;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments, std::stop_token stop)
{
    return runChild({.program = program, .arguments = arguments}, std::move(stop));
}

} // namespace kestrova::platform
