// The machine's identity kept between hosting periods: registered under again, replaced when the
// backend lists a new machine, ignored when unreadable, and never a reason not to host.
#include "agent/machine_identity.hpp"
#include "tests/agent/app_fixture.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrova {
namespace {

class MachineIdentityTest : public AppTest {
protected:
    std::unique_ptr<App> makeKeepingApp(std::filesystem::path machineFile, std::string hostKey = "")
    {
        return std::make_unique<App>(server.baseURL(), "authtoken-secret",
            AgentOptions{.container = {.imageNamespace = "acme"},
                .pollInterval = 20ms,
                .activityFolder = activityFolder(),
                .machineFile = std::move(machineFile),
                .hostKey = std::move(hostKey),
                .clock = clock});
    }

    std::filesystem::path identityFile() const { return activityFolder() / "machine.json"; }

    std::vector<test::RecordedRequest> registrations() const
    {
        std::vector<test::RecordedRequest> found;
        for (const auto& request : server.requests())
            if (request.target == "/api/machines/register")
                found.push_back(request);
        return found;
    }

    void hostOnce(App& app)
    {
        ASSERT_EQ(app.StartHosting("uid-1", "49.5"), startedOnTestGPU);
        app.StopHosting();
    }
};

TEST_F(MachineIdentityTest, EachPeriodRegistersUnderTheMachineKeptBefore)
{
    std::filesystem::create_directories(activityFolder());
    registerReply = {.body = R"({"machine_id":"m-1","machine_token":"mt-1"})"};
    auto app = makeKeepingApp(identityFile(), "hk-secret");
    hostOnce(*app);
    const auto kept = readMachineIdentity(identityFile());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, "m-1");
    EXPECT_EQ(kept->token, "mt-1");
#ifndef _WIN32 // there an access list keeps it private, as the platform suite checks
    struct stat info { };
    ASSERT_EQ(::stat(identityFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    // The backend no longer fits it and lists a new machine: that one is kept from now on.
    registerReply = {.body = R"({"machine_id":"m-2","machine_token":"mt-2"})"};
    hostOnce(*app);
    hostOnce(*app);
    const auto sent = registrations();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body.find("machine_id"), std::string::npos) << "nothing kept before the first";
    EXPECT_NE(sent[1].body.find(R"("machine_id":"m-1","machine_token":"mt-1")"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[2].body.find(R"("machine_id":"m-2","machine_token":"mt-2")"), std::string::npos) << sent[2].body;
    for (const auto& request : sent)
        EXPECT_NE(request.headers.find("Authorization: Bearer hk-secret\n"), std::string::npos);
    EXPECT_EQ(readMachineIdentity(identityFile())->id, "m-2");
}

TEST_F(MachineIdentityTest, AnUnreadableIdentityRegistersAnew)
{
    std::filesystem::create_directories(activityFolder());
    for (const std::string text : {"", "not json", R"({"machine_id":"m-1"})", R"({"machine_id":1,"machine_token":"t"})",
             R"({"machine_id":"","machine_token":"t"})", "[]"}) {
        SCOPED_TRACE(text);
        std::ofstream(identityFile()) << text;
        EXPECT_FALSE(readMachineIdentity(identityFile()));
    }
    std::filesystem::remove(identityFile());
    EXPECT_FALSE(readMachineIdentity(identityFile()));

    std::ofstream(identityFile()) << "{broken";
    registerReply = {.body = R"({"machine_id":"m-1","machine_token":"mt-1"})"};
    auto app = makeKeepingApp(identityFile());
    hostOnce(*app);
    ASSERT_EQ(registrations().size(), 1u);
    EXPECT_EQ(registrations()[0].body.find("machine_id"), std::string::npos);
    EXPECT_EQ(registrations()[0].headers.find("Authorization"), std::string::npos);
    EXPECT_EQ(readMachineIdentity(identityFile())->id, "m-1");
}

TEST_F(MachineIdentityTest, AnIdentityThatCannotBeKeptStillHosts)
{
    // A file where the identity's folder should be.
    std::filesystem::create_directories(activityFolder());
    std::ofstream(activityFolder() / "blocked") << "a file";
    registerReply = {.body = R"({"machine_id":"m-1","machine_token":"mt-1"})"};
    auto app = makeKeepingApp(activityFolder() / "blocked" / "machine.json");
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    EXPECT_EQ(app->CheckHostState(), "49.5");
    const auto events = activityOf(*app);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
        [](const auto& event) { return event.second.starts_with("The machine's identity could not be kept: "); }));
    app->StopHosting();
}

} // namespace
} // namespace kestrova
