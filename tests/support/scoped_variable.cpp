/*
 * Saves the old value before setting the new one; a variable that did not exist is saved as no
 * value, so the destructor removes it again.
 */
#include "tests/support/scoped_variable.hpp"

#include "platform/environment.hpp"

#include <cstdlib>

namespace kestrova::test {

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    // Copied at once, because changing the environment may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name_.c_str()))
        saved_ = old;
    platform::setProcessVariable(name_, value);
}

ScopedVariable::~ScopedVariable() { platform::setProcessVariable(name_, saved_); }

} // namespace kestrova::test
