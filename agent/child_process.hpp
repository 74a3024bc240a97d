#pragma once
// Runs a program directly (no shell) with standard input and standard error on the null
// device and standard output captured, and always waits for it.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova {

struct ChildResult {
    bool started = false; // false: the program could not be started
    std::optional<int> exitStatus; // empty when it ended by a signal
    std::string output; // standard output

    bool succeeded() const { return started && exitStatus == 0; }
};

// `program` is looked up on PATH when it has no slash. The child runs in a process group of
// its own; a stop request kills that group and the call still waits for the child.
// Blocks the calling thread; safe to call from several threads at once.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments, std::stop_token stop = {});

} // namespace kestrova
