#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

namespace kestrova::platform {
namespace {

TEST(UserFolders, FollowThePlatformsConventions)
{
    const struct {
        Environment env;
        std::string settings;
        std::string data;
    } cases[] = {
#ifdef _WIN32
        {{{"APPDATA", R"(C:\Users\u\AppData\Roaming)"}, {"LOCALAPPDATA", R"(C:\Users\u\AppData\Local)"},
             {"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
            R"(C:\Users\u\AppData\Roaming\Kestrova)", R"(C:\Users\u\AppData\Local\Kestrova)"},
#else
        {{{"HOME", "/home/u"}}, "/home/u/.config/kestrova", "/home/u/.local/share/kestrova"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/cfg/kestrova",
            "/data/kestrova"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"APPDATA", "C:\\x"}}, "/home/u/.config/kestrova",
            "/home/u/.local/share/kestrova"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsFolder(c.env), c.settings);
        EXPECT_EQ(dataFolder(c.env), c.data);
    }
}

} // namespace
} // namespace kestrova::platform
