// The one-line JSON text and how measured numbers are rounded for it.
#include "host/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

std::string JsonLine(const JsonValue& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

JsonValue JsonNumber(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    double rounded = std::strtod(text, nullptr);
    // Beyond 2^53 a double no longer holds every integer; such a value stays a double.
    if (rounded == std::floor(rounded) && std::fabs(rounded) < 9007199254740992.0)
        return int64_t(rounded);
    return rounded;
}

} // namespace host
