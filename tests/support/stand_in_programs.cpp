#include "tests/support/stand_in_programs.hpp"

#include "platform/private_files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrova::test {

namespace fs = std::filesystem;

StandInPrograms::StandInPrograms(const std::vector<std::string>& programs)
{
    auto folder = platform::makePrivateFolder("kestrova-stand-ins-");
    if (!folder)
        throw std::runtime_error("cannot make the stand-ins' folder");
    folder_ = std::move(*folder);
    for (const auto& program : programs) {
        const auto file = program + KESTROVA_STAND_IN_SUFFIX;
        fs::copy_file(fs::path(KESTROVA_STAND_INS_DIR) / file, folder_ / file);
    }
    // Comes after the copies, so a copy that throws leaves both variables unset by this object.
    path_.emplace("PATH", folder_.string());
    state_.emplace("KESTROVA_STAND_IN_STATE", folder_.string());
}

StandInPrograms::~StandInPrograms()
{
    // Both are dropped before the folder they name is removed, in reverse order of the
    // constructor.
    state_.reset();
    path_.reset();
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor.
    fs::remove_all(folder_, ignored);
}

void StandInPrograms::uninstall(const std::string& program) const
{
    // A program that is not there is no error: remove just returns false.
    fs::remove(folder_ / (program + KESTROVA_STAND_IN_SUFFIX));
}

void StandInPrograms::setFile(const std::string& name, const std::string& content) const
{
    // Binary mode keeps line ends as given on Windows. Old content is replaced, and the file is
    // closed when the statement ends.
    std::ofstream(folder_ / name, std::ios::binary) << content;
}

bool StandInPrograms::hasFile(const std::string& name) const { return fs::exists(folder_ / name); }

std::vector<std::vector<std::string>> StandInPrograms::calls() const
{
    std::vector<std::vector<std::string>> result;
    std::ifstream log(folder_ / "calls.log");
    // Fields are separated by tabs and the first, a time, is dropped: "17\ttool\t-v" becomes
    // {"tool", "-v"}. Without a log file the loop does not run and the result is empty.
    for (std::string line; std::getline(log, line);) {
        std::vector<std::string> call;
        std::istringstream fields(line);
        std::string time;
        std::getline(fields, time, '\t');
        for (std::string field; std::getline(fields, field, '\t');)
            call.push_back(field);
        result.push_back(std::move(call));
    }
    return result;
}

std::vector<std::vector<std::string>> StandInPrograms::callsOf(const std::string& program) const
{
    std::vector<std::vector<std::string>> result;
    // The list is a temporary that lives as long as the loop, so matching calls can be moved out
    // of it. A line with only a time gives an empty call, hence the check before front().
    for (auto& call : calls())
        if (!call.empty() && call.front() == program)
            result.push_back(std::move(call));
    return result;
}

} // namespace kestrova::test
