#include "server/address_id.hpp"

#include "server/random_id.hpp"

#include <algorithm>

namespace kestrova::server {
namespace {
constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t length = 26;
} // namespace

std::string newAddressID() { return randomText(alphabet, length); }

bool isAddressID(std::string_view text)
{
    return text.size() == length
        && std::all_of(text.begin(), text.end(), [](char c) { return alphabet.find(c) != std::string_view::npos; });
}

} // namespace kestrova::server
