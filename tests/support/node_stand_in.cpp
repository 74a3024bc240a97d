/*
 * Starts node with a script and does not finish construction until the script's first line has
 * been read and parsed, so an object that exists has a valid greeting.
 */
#include "tests/support/node_stand_in.hpp"

#include <stdexcept>

namespace kestrova::test {

namespace {

platform::ChildProcess startNode(const std::string& script, const std::vector<std::string>& arguments)
{
    // The script comes first because node hands whatever follows it to the script as its own
    // arguments.
    std::vector<std::string> all{script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto child = platform::ChildProcess::start({.program = "node", .arguments = all, .showErrors = true});
    if (!child)
        throw std::runtime_error("cannot start node");
    return std::move(*child);
}

} // namespace

NodeStandIn::NodeStandIn(const std::string& script, const std::vector<std::string>& arguments)
    : process_(startNode(script, arguments))
{
    const auto line = process_.readLine(std::chrono::seconds(30));
    // With exceptions turned off, bad JSON, an empty line included, gives a discarded value, so
    // the error can quote the line itself.
    greeting_ = nlohmann::json::parse(line, nullptr, false);
    if (greeting_.is_discarded())
        throw std::runtime_error("stand-in said: " + line);
}

std::string fixture(const std::string& name) { return std::string(KESTROVA_TEST_FIXTURES) + "/" + name; }

} // namespace kestrova::test
