#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// JSON from the server, parsed within a bound: a parsed value costs some fifty times the bytes of a short one ("{}"
// takes three bytes and about a hundred once parsed), so a body of a few megabytes of small values would otherwise
// take gigabytes. The bound is far above any reply Tendwell gives (ten thousand log lines or services of a dozen
// members each).
namespace ReplyJson
{

// Values and member names taken from one reply, at most.
constexpr std::size_t kMaxElements = 500000;

// The parsed text; throws CtlFailure (kExitFailed) when it is not JSON or holds more than kMaxElements. what names
// the reply in the message ("the list of services").
nlohmann::json parse(std::string_view text, const std::string& what);

// The parsed text, or a discarded value when it is not JSON or holds more than kMaxElements.
nlohmann::json parseOrDiscard(std::string_view text);

} // namespace ReplyJson
