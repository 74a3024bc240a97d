#include "server/money_text.hpp"

namespace kestrova::server {

std::string rupeeText(Paise amount)
{
    const Paise magnitude = amount < 0 ? -amount : amount;
    const std::string paise = std::to_string(100 + magnitude % 100).substr(1);
    return (amount < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + paise;
}

} // namespace kestrova::server
