#include "platform/header_line.hpp"
#include "platform/trimmed_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace kestrova::platform {
namespace {

TEST(TrimmedText, DropsWhiteSpaceAtBothEndsOnly)
{
    const struct {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n\f\v", ""},
        {"value", "value"},
        {"  two words\r\n", "two words"},
        {"\f\vx\t", "x"},
        {"a \t b", "a \t b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimmed(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(HeaderLine, NameInLowerCaseAndTheValueTrimmed)
{
    using Header = std::optional<std::pair<std::string, std::string>>;
    const struct {
        std::string_view line;
        Header header;
    } cases[] = {
        {"Content-Type: text/plain\r\n", Header{{"content-type", "text/plain"}}},
        {"X-Empty:\r\n", Header{{"x-empty", ""}}},
        {"Location:\t http://a.example/x:1 \r\n", Header{{"location", "http://a.example/x:1"}}},
        {"HTTP/1.1 200 OK\r\n", std::nullopt},
        {"\r\n", std::nullopt},
        {"no colon here", std::nullopt},
        {": value", std::nullopt},
        {"Bad Name: value", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(headerOfLine(c.line), c.header) << '"' << c.line << '"';
}

} // namespace
} // namespace kestrova::platform
