#include "platform/private_files.hpp"

#include "tests/support/file_access.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrova::platform {
namespace {

// Read and closed again: Windows removes no file that is still open.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PrivateFiles, OnlyTheCurrentUserCanOpenThem)
{
    const auto folder = makePrivateFolder("kestrova-private-test-");
    ASSERT_TRUE(folder);
    EXPECT_EQ(test::accessOfOthers(*folder), "");
    const auto file = *folder / "secret.yml";
    ASSERT_TRUE(writePrivateFile(file, "token: \"x\"\n"));
    EXPECT_EQ(test::accessOfOthers(file), "");
    EXPECT_EQ(contentOf(file), "token: \"x\"\n");
    std::filesystem::remove_all(*folder);
}

TEST(PrivateFiles, AFileThatExistsIsNeitherReplacedNorWrittenThrough)
{
    const auto folder = makePrivateFolder("kestrova-private-test-");
    ASSERT_TRUE(folder);
    const auto file = *folder / "taken";
    std::ofstream(file) << "someone else's";
    const auto refused = writePrivateFile(file, "secret");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(file.string()), std::string::npos) << refused.error().message;
    EXPECT_EQ(contentOf(file), "someone else's");
    std::filesystem::remove_all(*folder);
}

TEST(PrivateFiles, EachFolderIsNew)
{
    const auto first = makePrivateFolder("kestrova-private-test-");
    const auto second = makePrivateFolder("kestrova-private-test-");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->filename().string().rfind("kestrova-private-test-", 0), 0u);
    std::filesystem::remove_all(*first);
    std::filesystem::remove_all(*second);
}

} // namespace
} // namespace kestrova::platform
