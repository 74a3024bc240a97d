#pragma once
// A suite's fixture sharing one notebook server among its tests, since it takes seconds to
// start. A server that did not start fails each test with the reason.

#include "tests/agent/relay/notebook_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kestrova::test {

class NotebookServerSuite : public ::testing::Test {
protected:
    static constexpr const char* token = "notebook-t0ken";

    static void SetUpTestSuite()
    {
        try {
            server = std::make_unique<NotebookServer>(token);
        } catch (const std::exception& error) {
            startError = error.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { ASSERT_TRUE(server) << startError; }

    static inline std::unique_ptr<NotebookServer> server;
    static inline std::string startError;
};

} // namespace kestrova::test
