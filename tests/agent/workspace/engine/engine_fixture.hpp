#pragma once
// The container runner against the machine's real engine and the workspace image that
// scripts/workspace-image.sh built. $KESTROVA_TEST_CONTAINER_ENGINE names the engine ("podman");
// unset, the suite is skipped (scripts/test.sh sets it once the image is built). The image is
// tagged under a namespace whose registry is a closed loopback port, so no fetch ever leaves the
// machine and one that is tried fails at once.

#include "agent/workspace/workspace_container.hpp"
#include "tests/agent/workspace/recorded_activity.hpp"
#include "platform/child_process.hpp"
#include "platform/machine_size.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace kestrova::test {

inline constexpr const char* workspaceOrigin = "http://127.0.0.1:8888";

class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite(); // takes the suite's tag off the image again
    void SetUp() override;
    void TearDown() override; // removes the workspace container, whoever started it

    // The options every case starts from: the engine, the tagged image, no GPU, small limits.
    static ContainerOptions options(const std::string& imageNamespace = presentNamespace());
    static std::string presentNamespace(); // where the built image is tagged
    static std::string absentNamespace(); // where no image is

    // The engine's client, run to its end.
    static platform::ChildResult engine(const std::vector<std::string>& arguments);
    // `engine inspect` of the workspace container as JSON; null when there is none.
    static nlohmann::json inspectWorkspace();
    static bool workspaceExists() { return !inspectWorkspace().is_null(); }

    // Starts the rental workspace through a runner of `options` and waits until it answers.
    void startWorkspace(const ContainerOptions& chosen = options());

    std::string token = "0123456789abcdef0123456789abcdef";
    RecordedActivity activity;
    std::unique_ptr<WorkspaceRunner> runner;
};

// A Python kernel of the workspace's notebook server, driven as the renter's browser does.
class Kernel {
public:
    Kernel(const std::string& token);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
    // Runs `code` in a cell and returns what it printed, or "<no reply>" when the kernel did not
    // answer within `seconds`.
    std::string run(const std::string& code, int seconds = 60);

private:
    struct Channels;
    std::string token_;
    std::string id_;
    std::unique_ptr<Channels> channels_;
};

} // namespace kestrova::test
