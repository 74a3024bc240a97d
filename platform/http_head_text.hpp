#pragma once
// A message head as it goes on the wire: start line, the fields in their order, the blank line.
// Written in one pass into one buffer, so that a head is one piece of a write rather than
// several pieces per field. Pure functions; thread-safe.

#include <boost/beast/http/message.hpp>

#include <string>

namespace kestrova::platform {

void appendHead(std::string& out, const boost::beast::http::request_header<>& head);
// A response without a reason phrase gets the status's usual one.
void appendHead(std::string& out, const boost::beast::http::response_header<>& head);

} // namespace kestrova::platform
