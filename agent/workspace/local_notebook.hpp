#pragma once
// The local runner: Debian's `jupyter-notebook` run as a child process on 127.0.0.1, for
// machines without Docker or a GPU. Each rental gets a fresh working folder (notebooks, Jupyter
// and IPython state) that is removed when the rental's server is stopped, or at the next hosting
// start after a program that was killed, so a renter never sees
// an earlier renter's files. The rental token reaches the server through its environment, never
// its command line. The renter's code runs as this machine's user: a development runner, not a sandbox.

#include "agent/workspace/workspace_runner.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace kestrova {

struct LocalNotebookOptions {
    std::filesystem::path folder; // rentals' working folders are made inside it
    std::string port = "8888"; // on 127.0.0.1
    std::string program = "jupyter-notebook"; // looked up on PATH when bare
};

std::unique_ptr<WorkspaceRunner> makeLocalNotebook(LocalNotebookOptions options);

} // namespace kestrova
