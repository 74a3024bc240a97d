#pragma once
// A real notebook server for a test: Debian's jupyter-notebook on a free loopback port, serving
// a fresh notebook folder. Its token goes through the environment, never the command line; its
// configuration, data and runtime folders are fresh too. Stopped, with its kernels, when this goes.

#include "platform/child_process.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::test {

class NotebookServer {
public:
    // Starts the server and waits until it answers; throws when it does not start.
    explicit NotebookServer(const std::string& token);
    ~NotebookServer();
    NotebookServer(const NotebookServer&) = delete;
    NotebookServer& operator=(const NotebookServer&) = delete;

    unsigned short port() const { return port_; }
    std::filesystem::path notebookDir() const { return home_ / "notebooks"; }

private:
    void stop();

    std::filesystem::path home_; // private to this user, removed afterwards
    unsigned short port_ = 0;
    std::optional<platform::ChildProcess> process_;
};

} // namespace kestrova::test
