#include "platform/http_head_text.hpp"

namespace kestrova::platform {

namespace http = boost::beast::http;

namespace {

void appendVersion(std::string& out, unsigned version)
{
    out += "HTTP/";
    out += static_cast<char>('0' + version / 10);
    out += '.';
    out += static_cast<char>('0' + version % 10);
}

// Start line and fields in one allocation (growing as it goes cost several), with room for the
// size line of a first body chunk written after them.
void reserveFor(std::string& out, const http::fields& fields, std::size_t startLine)
{
    constexpr std::size_t chunkSizeLine = 2 * sizeof(std::size_t) + 2;
    auto size = out.size() + startLine + 2 + chunkSizeLine;
    for (const auto& field : fields)
        size += field.name_string().size() + field.value().size() + 4;
    out.reserve(size);
}

void appendFields(std::string& out, const http::fields& fields)
{
    for (const auto& field : fields) {
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    out += "\r\n";
}

} // namespace

void appendHead(std::string& out, const http::request_header<>& head)
{
    reserveFor(out, head, head.method_string().size() + head.target().size() + 11);
    out += head.method_string();
    out += ' ';
    out += head.target();
    out += ' ';
    appendVersion(out, head.version());
    out += "\r\n";
    appendFields(out, head);
}

void appendHead(std::string& out, const http::response_header<>& head)
{
    const unsigned status = head.result_int();
    const auto reason = head.reason().empty() ? http::obsolete_reason(head.result()) : head.reason();
    reserveFor(out, head, reason.size() + 15);
    appendVersion(out, head.version());
    out += ' ';
    out += static_cast<char>('0' + status / 100);
    out += static_cast<char>('0' + status / 10 % 10);
    out += static_cast<char>('0' + status % 10);
    out += ' ';
    out += reason;
    out += "\r\n";
    appendFields(out, head);
}

} // namespace kestrova::platform
