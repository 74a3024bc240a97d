#include "tests/support/scoped_variable.hpp"

#include <cstdlib>

namespace kestrova::test {

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str()))
        saved_ = old;
    setVariable(name_, value);
}

ScopedVariable::~ScopedVariable() { setVariable(name_, saved_); }

} // namespace kestrova::test
