#pragma once
// Stand-in nvidia-smi and docker programs in a fresh folder that becomes the whole PATH of
// this process (so no real tool can be found). Their behaviour is set through files in that
// folder; every run is recorded. Create it before any thread that starts processes exists.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

class StandInPrograms {
public:
    // `programs`: which stand-ins to install, e.g. {"nvidia-smi", "docker"}.
    explicit StandInPrograms(const std::vector<std::string>& programs);
    ~StandInPrograms(); // restores PATH and removes the folder
    StandInPrograms(const StandInPrograms&) = delete;
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    void setFile(const std::string& name, const std::string& content) const;
    bool hasFile(const std::string& name) const;

    // Every recorded run: program name followed by its arguments.
    std::vector<std::vector<std::string>> calls() const;
    std::vector<std::vector<std::string>> callsOf(const std::string& program) const;

private:
    std::filesystem::path folder_;
    std::string savedPath_;
};

} // namespace kestrova::test
