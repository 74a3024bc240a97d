#include "agent/endpoint/workspace_address.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(WorkspaceAddress, CarriesThePercentEncodedToken)
{
    EXPECT_EQ(workspaceAddress("https://ab12.ngrok.app", "Zx9_-.~"), "https://ab12.ngrok.app/?token=Zx9_-.~");
    EXPECT_EQ(workspaceAddress("https://ab12.ngrok.app/", "a b&c=d/é"),
        "https://ab12.ngrok.app/?token=a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(workspaceAddress("http://127.0.0.1:4000", ""), "http://127.0.0.1:4000/?token=");
}

} // namespace
} // namespace kestrova
