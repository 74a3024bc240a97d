// The local runner with Debian's real notebook server: the token it demands, where it keeps a
// rental's files, and that release leaves neither process nor files behind.
#include "agent/workspace/local_notebook.hpp"

#include "platform/http_transfer.hpp"
#include "tests/agent/workspace/recorded_activity.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// Command lines of every process of ours that mentions `text`.
std::vector<std::string> commandLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// Working folders of the processes whose command lines mention `text`.
std::vector<fs::path> workingFoldersOf(const std::string& text)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::error_code error;
        if (line.find(text) != std::string::npos)
            if (const auto folder = fs::read_symlink(entry.path() / "cwd", error); !error)
                found.push_back(folder);
    }
    return found;
}

class LocalNotebookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = fs::temp_directory_path()
            / ("kestrova-notebooks-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(parent);
        origin = test::unreachableURL();
        port = origin.substr(origin.rfind(':') + 1);
    }
    void TearDown() override { fs::remove_all(parent); }

    std::unique_ptr<WorkspaceRunner> runner(std::string program = "jupyter-notebook")
    {
        return makeLocalNotebook({.folder = parent, .port = port, .program = std::move(program)});
    }

    platform::HttpResult get(const std::string& target, const std::string& method = "GET", std::string body = "")
    {
        return platform::transfer(
            {.method = method, .url = origin + target, .body = std::move(body), .timeout = 5s, .bypassProxy = true});
    }

    bool answers() { return get("/api/status").completed; }

    std::vector<fs::path> rentalFolders() const
    {
        std::vector<fs::path> folders;
        if (fs::exists(parent))
            for (const auto& entry : fs::directory_iterator(parent))
                folders.push_back(entry.path());
        return folders;
    }

    fs::path parent;
    std::string origin;
    std::string port;
};

TEST_F(LocalNotebookTest, ServesOneRentalWithItsTokenAndLeavesNothingBehind)
{
    const std::string token = "4f1c0ffee0ddba11c0ffee0ddba11c0ffee0ddba11c0ffee0ddba11c0ffee0dd";
    auto notebook = runner();
    ASSERT_EQ(test::failureText(notebook->start(token, {})), "");
    ASSERT_TRUE(eventually([&] { return answers(); }, 60s)) << "the notebook server did not come up on " << port;

    const struct {
        const char* name;
        std::string target;
        long status;
    } cases[] = {
        {"no token", "/api/contents", 403},
        {"wrong token", "/api/contents?token=0" + token.substr(1), 403},
        {"rental token", "/api/contents?token=" + token, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.target).status, c.status) << c.name;
    EXPECT_EQ(commandLinesWith(token), std::vector<std::string>{}) << "the token is on a command line";

    const auto folders = rentalFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto created = get("/api/contents/analysis.ipynb?token=" + token, "PUT", R"({"type":"notebook"})");
    EXPECT_EQ(created.status, 201) << created.body;
    EXPECT_TRUE(fs::exists(folders[0] / "notebooks" / "analysis.ipynb"));
    const std::string folderText = folders[0].string();
    EXPECT_FALSE(commandLinesWith(folderText).empty()) << "no server runs in the rental folder";
    // Its terminals' shells start where it runs: among the renter's notebooks.
    EXPECT_EQ(workingFoldersOf(folderText), std::vector<fs::path>{folders[0] / "notebooks"});
    // The renter's shell (pip, nvidia-smi) is offered.
    const auto terminal = get("/api/terminals?token=" + token, "POST", "");
    EXPECT_EQ(terminal.status, 200) << terminal.body;
    // Its page gets a working xterm.js, not Debian's stub (a few hundred bytes) nor Debian's
    // terminal bundle with that stub built in.
    const struct {
        const char* path;
        std::size_t leastSize;
        const char* marker;
    } staticFiles[] = {
        {"/static/terminal/js/main.min.js", 0, "components/xterm.js/index"},
        {"/static/components/xterm.js/index.js", 100'000, "applyAddon"},
        {"/static/components/xterm.js-fit/index.js", 1'000, "proposeGeometry"},
        {"/static/components/xterm.js-css/index.css", 1'000, ".xterm-viewport"},
    };
    for (const auto& file : staticFiles) {
        const auto served = get(file.path);
        EXPECT_EQ(served.status, 200) << file.path;
        EXPECT_GE(served.body.size(), file.leastSize) << file.path;
        EXPECT_NE(served.body.find(file.marker), std::string::npos) << file.path;
    }
    EXPECT_EQ(get("/static/terminal/js/main.min.js").body.find("Terminal_1"), std::string::npos)
        << "Debian's bundle with the stub is served";
    // No Quit button: it would end the workspace while the rental runs on.
    const auto tree = get("/tree?token=" + token);
    EXPECT_EQ(tree.status, 200);
    EXPECT_NE(tree.body.find("id=\"notebook_list\""), std::string::npos) << "not the file list";
    EXPECT_EQ(tree.body.find("id=\"shutdown\""), std::string::npos) << "the file list offers Quit";

    notebook->stop({});
    EXPECT_FALSE(answers());
    EXPECT_EQ(commandLinesWith(folderText), std::vector<std::string>{}) << "the server outlived the release";
    EXPECT_EQ(rentalFolders(), std::vector<fs::path>{});

    // The next rental starts from an empty folder and only its own token opens it.
    ASSERT_EQ(test::failureText(notebook->start("second-token", {})), "");
    ASSERT_TRUE(eventually([&] { return answers(); }, 60s));
    EXPECT_EQ(get("/api/contents?token=" + token).status, 403);
    const auto listing = get("/api/contents?token=second-token");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body.find("analysis.ipynb"), std::string::npos) << listing.body;
    ASSERT_EQ(rentalFolders().size(), 1u);
    EXPECT_NE(rentalFolders()[0], folders[0]);

    notebook.reset(); // the program's end stops it too
    EXPECT_FALSE(answers());
    EXPECT_EQ(rentalFolders(), std::vector<fs::path>{});
}

TEST_F(LocalNotebookTest, ServersThatCannotStartAreAbsorbedAndCleanedUp)
{
    // A port already taken makes the real server give up at once (no other port is tried).
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io);
    const struct {
        const char* name;
        std::string program;
        bool takePort;
        std::string startFailure; // empty: launched, failing only afterwards
    } cases[] = {
        {"program missing", (parent / "no-such-notebook").string(), false,
            (parent / "no-such-notebook").string() + " could not be started"},
        {"port in use", "jupyter-notebook", true, ""},
    };
    for (const auto& c : cases) {
        if (c.takePort)
            taken = boost::asio::ip::tcp::acceptor(
                io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
        auto notebook = runner(c.program);
        EXPECT_EQ(test::failureText(notebook->start("token", {})), c.startFailure) << c.name;
        EXPECT_EQ(rentalFolders().size(), 1u) << c.name;
        std::this_thread::sleep_for(3s); // long enough for the real server to fail
        const auto began = std::chrono::steady_clock::now();
        notebook->stop({});
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.name << ": the stop waited for a grace period";
        EXPECT_EQ(rentalFolders(), std::vector<fs::path>{}) << c.name;
        notebook->stop({}); // a second release finds nothing
    }
}

// A program killed during a rental leaves the rental's folder, with the renter's files, behind;
// the next hosting start removes it, and nothing else in the folder, nor the running rental's.
TEST_F(LocalNotebookTest, HostingStartRemovesTheFoldersAKilledProgramLeft)
{
    fs::create_directories(parent / "rental-0123456789abcdef" / "notebooks");
    std::ofstream(parent / "rental-0123456789abcdef" / "notebooks" / "secret.ipynb") << "{}";
    fs::create_directories(parent / "rental-fedcba9876543210");
    fs::create_directories(parent / "kept");
    std::ofstream(parent / "rental-notes.txt") << "a file is no rental folder but starts alike";
    auto notebook = runner((parent.parent_path() / "no-such-notebook").string());
    test::RecordedActivity activity;
    notebook->hostingStarted(activity);
    EXPECT_EQ(activity.texts(), std::vector<std::string>{"Removed 2 workspace folders an earlier run left behind"});
    auto left = rentalFolders();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{parent / "kept", parent / "rental-notes.txt"}));

    (void)notebook->start("token", {}); // its folder stays until the rental's stop
    const auto running = rentalFolders();
    ASSERT_EQ(running.size(), 3u);
    test::RecordedActivity again;
    notebook->hostingStarted(again);
    EXPECT_EQ(again.texts(), std::vector<std::string>{});
    EXPECT_EQ(rentalFolders().size(), 3u) << "the running rental's folder went";
    notebook->stop({});
}

TEST_F(LocalNotebookTest, AStopRequestCutsTheShutdownShort)
{
    // SIGTERM is ignored by this server, so only the kill ends it.
    const fs::path stubborn = parent.parent_path() / (parent.filename().string() + "-server");
    std::ofstream(stubborn) << "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n";
    fs::permissions(stubborn, fs::perms::owner_all);
    auto notebook = runner(stubborn.string());
    ASSERT_EQ(test::failureText(notebook->start("token", {})), "");
    std::stop_source abort;
    std::jthread aborter([&] {
        std::this_thread::sleep_for(500ms);
        abort.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    notebook->stop(abort.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(rentalFolders(), std::vector<fs::path>{});
    fs::remove(stubborn);
}

TEST_F(LocalNotebookTest, AStartAlreadyStoppedLaunchesNothing)
{
    std::stop_source stop;
    stop.request_stop();
    auto notebook = runner();
    const auto started = notebook->start("token", stop.get_token());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ErrorKind::stopped);
    EXPECT_EQ(rentalFolders(), std::vector<fs::path>{});
}

// A spare's keeper waits on this to replace a server that ended.
TEST_F(LocalNotebookTest, TheServersEndIsSeenAndTheWaitForItCanBeStopped)
{
    const struct {
        const char* name;
        const char* script; // empty: nothing started
        bool stopWait;
        bool ended;
    } cases[] = {
        {"nothing started", nullptr, false, true},
        {"a server that ends", "#!/bin/sh\nsleep 1\n", false, true},
        {"a server that runs on, the wait stopped", "#!/bin/sh\nwhile :; do sleep 1; done\n", true, false},
    };
    const fs::path program = parent.parent_path() / (parent.filename().string() + "-server");
    for (const auto& c : cases) {
        auto notebook = runner(program.string());
        if (c.script) {
            std::ofstream(program) << c.script;
            fs::permissions(program, fs::perms::owner_all);
            ASSERT_EQ(test::failureText(notebook->start("token", {})), "") << c.name;
        }
        std::stop_source stop;
        std::jthread stopper([&] {
            if (c.stopWait) {
                std::this_thread::sleep_for(300ms);
                stop.request_stop();
            }
        });
        EXPECT_EQ(notebook->waitUntilEnded(stop.get_token()), c.ended) << c.name;
        notebook->stop({});
    }
    fs::remove(program);
}

} // namespace
} // namespace kestrova
