#pragma once
// Stand-in nvidia-smi and docker programs (tests/support/stand_ins) in a fresh folder that becomes
// the whole PATH of this process (so no real tool can be found) and their state folder. Their
// behaviour is set through files in that folder; every run is recorded. Create it before any
// thread that starts processes exists.

#include "tests/support/scoped_variable.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

class StandInPrograms {
public:
    // `programs`: which stand-ins to install, e.g. {"nvidia-smi", "docker"}.
    explicit StandInPrograms(const std::vector<std::string>& programs);
    ~StandInPrograms(); // restores the environment and removes the folder
    StandInPrograms(const StandInPrograms&) = delete;
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Takes a stand-in off the PATH again.
    void uninstall(const std::string& program) const;
    void setFile(const std::string& name, const std::string& content) const;
    bool hasFile(const std::string& name) const;

    // Every recorded run: program name followed by its arguments.
    std::vector<std::vector<std::string>> calls() const;
    std::vector<std::vector<std::string>> callsOf(const std::string& program) const;

private:
    std::filesystem::path folder_;
    std::optional<ScopedVariable> path_;
    std::optional<ScopedVariable> state_;
};

} // namespace kestrova::test
