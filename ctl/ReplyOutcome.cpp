#include "ReplyOutcome.h"

#include "CtlFailure.h"
#include "ReplyJson.h"
#include "TerminalText.h"

namespace ReplyOutcome
{

namespace
{

    constexpr std::size_t kMaxQuoted = 200;

    // What the server said of it: the JSON error's text, or the start of a body that is not JSON.
    std::string serverText(const std::string& body)
    {
        const nlohmann::json json = ReplyJson::parseOrDiscard(body);
        if (json.is_object()) {
            for (const char* member : { "desc", "error", "message" }) {
                const auto found = json.find(member);
                if (found != json.end() && found->is_string())
                    return TerminalText::printable(found->get<std::string>());
            }
        }
        std::string start = TerminalText::printable(body.substr(0, kMaxQuoted));
        if (body.size() > kMaxQuoted)
            start += "…";
        return start;
    }

    std::string statusLine(const ApiReply& reply)
    {
        return std::to_string(reply.status) + (reply.reason.empty() ? "" : " " + TerminalText::printable(reply.reason));
    }

} // namespace

int exitCodeFor(int status)
{
    return status >= 200 && status <= 299 ? kExitDone : kExitFailed;
}

void check(const ApiReply& reply, const std::string& what)
{
    if (exitCodeFor(reply.status) != kExitDone) {
        std::string message = what + ": ";
        if (reply.status == 401)
            message += "the token was refused";
        else if (reply.status == 404)
            message += "no such service";
        else
            message += "refused";
        const std::string said = serverText(reply.body);
        message += " (" + statusLine(reply) + (said.empty() ? "" : ": " + said) + ")";
        throw CtlFailure(kExitFailed, message);
    }
    // A failure in a 200 is still one.
    const nlohmann::json json = ReplyJson::parseOrDiscard(reply.body);
    if (json.is_object()) {
        const auto code = json.find("code");
        if (code != json.end() && !(code->is_number_integer() && code->get<long long>() == 0))
            throw CtlFailure(kExitFailed, what + ": failed (" + serverText(reply.body) + ")");
    }
}

} // namespace ReplyOutcome
