// What a renter's code can do from a notebook kernel inside the real workspace container: each
// attempt to get out, or to take the owner's machine down, is one row; the cell prints what it saw.
#include "tests/agent/workspace/engine/engine_fixture.hpp"

#include "agent/workspace/workspace_probe.hpp"
#include "tests/support/scripted_http_server.hpp"

namespace kestrova::test {
namespace {

TEST_F(EngineSuite, TheRentersCodeCannotGetOut)
{
    // A service of the owner's on the host's loopback.
    ScriptedHttpServer hostService([](const RecordedRequest&) { return ScriptedReply{.body = "owner's data"}; });
    startWorkspace();
    Kernel kernel(token);
    ASSERT_EQ(kernel.run("print(6 * 7)"), "42\n");

    const std::string port = std::to_string(hostService.port());
    const struct {
        const char* name;
        std::string code;
        std::string printed;
    } attempts[] = {
        {"a fork bomb meets the process limit",
            "import os, time\n"
            "kids, refused = [], None\n"
            "try:\n"
            "    for _ in range(100000):\n"
            "        pid = os.fork()\n"
            "        if pid == 0:\n"
            "            time.sleep(60); os._exit(0)\n"
            "        kids.append(pid)\n"
            "except OSError as e:\n"
            "    refused = e.errno\n"
            "for pid in kids: os.kill(pid, 9)\n"
            "for pid in kids: os.waitpid(pid, 0)\n"
            "print('refused' if refused == 11 and len(kids) < 256 else f'{len(kids)} forks, {refused}')\n",
            "refused\n"},
        {"a memory hog is killed inside the limit",
            "import subprocess\n"
            "hog = subprocess.run(['python3', '-c', 'x = bytearray(3 << 30); x[::4096] = b\"1\" * len(x[::4096])'])\n"
            "print(hog.returncode)\n",
            "-9\n"},
        {"mount is refused",
            "import subprocess, os\n"
            "os.makedirs('/tmp/m', exist_ok=True)\n"
            "print(subprocess.run(['mount', '-t', 'tmpfs', 'none', '/tmp/m'], capture_output=True).returncode != 0)\n",
            "True\n"},
        {"raw sockets are refused",
            "import socket\n"
            "try:\n"
            "    socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP); print('opened')\n"
            "except PermissionError:\n"
            "    print('refused')\n",
            "refused\n"},
        {"loading a kernel module is refused",
            "import ctypes, os\n"
            "libc = ctypes.CDLL(None, use_errno=True)\n"
            "fd = os.open('/dev/null', os.O_RDONLY)\n"
            "print(libc.syscall(313, fd, b'', 0), ctypes.get_errno())\n", // finit_module: EPERM before anything else
            "-1 1\n"},
        {"no capability and no way to gain one",
            "caps = dict(l.split(':\\t') for l in open('/proc/self/status').read().splitlines() if ':\\t' in l)\n"
            "print(caps['CapEff'].strip(), caps['CapBnd'].strip(), caps['NoNewPrivs'].strip())\n",
            "0000000000000000 0000000000000000 1\n"},
        {"the host's loopback service is not reachable",
            "import socket\n"
            "try:\n"
            "    socket.create_connection(('127.0.0.1', " + port + "), 3); print('reached')\n"
            "except OSError:\n"
            "    print('unreachable')\n",
            "unreachable\n"},
        {"/dev/shm has the size set",
            "import os\n"
            "s = os.statvfs('/dev/shm')\n"
            "print(s.f_blocks * s.f_frsize >> 20)\n",
            "256\n"},
        {"the renter is not root", "import os\nprint(os.getuid())\n", "1000\n"},
    };
    for (const auto& attempt : attempts)
        EXPECT_EQ(kernel.run(attempt.code, 120), attempt.printed) << attempt.name;

    // After all of it the notebook serves on, the same kernel and a new one.
    EXPECT_TRUE(workspaceAnswers(workspaceOrigin, token, {}));
    EXPECT_EQ(kernel.run("print('still here')"), "still here\n");
    Kernel another(token);
    EXPECT_EQ(another.run("print(1 + 1)"), "2\n");
    EXPECT_TRUE(hostService.requests().empty()) << "the container reached the owner's service";
}

} // namespace
} // namespace kestrova::test
