#pragma once
// Sets (or, given no value, removes) an environment variable of this process for as long as it
// lives, then restores it. The environment is process-wide: use it before other threads exist.

#include <optional>
#include <string>

namespace kestrova::test {

class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace kestrova::test
