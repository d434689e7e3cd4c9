/*
 * Finds the token, in the named file or else in the environment, and reduces it to a single
 * printable word. load picks the source and passes its raw text through fromText, which answers an
 * empty string for anything unusable. load turns that empty string into a CtlFailure, so a caller
 * gets either a non-empty token or an exception.
 */
#include "TokenSource.h"

#include "CtlFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace TokenSource
{

namespace
{

    // Far beyond any token, and a bound for a file such as /dev/zero given by mistake.
    constexpr std::size_t kMaxFileBytes = 4096;

} // namespace

std::string fromText(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // A non-blank exists by now, so the second search cannot fail: " ab\r\n" has first 1 and last
    // 2, giving length 2.
    const std::string token = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // A blank left inside fails here, as do bytes from 0x7f up, whether char is signed or not.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
    return printable ? token : std::string();
}

std::string load(const std::string& tokenFile, const CtlOptions::Environment& environment)
{
    if (!tokenFile.empty()) {
        std::ifstream file(tokenFile, std::ios::binary);
        if (!file)
            throw CtlFailure(kExitUsage, "cannot read the token file " + tokenFile + ": " + std::strerror(errno));
        // Room for one byte beyond the limit tells a file of exactly 4096 bytes, which passes,
        // from a longer one, which counts as 4097.
        std::string text(kMaxFileBytes + 1, '\0');
        file.read(text.data(), std::streamsize(text.size()));
        if (file.bad())
            throw CtlFailure(kExitUsage, "cannot read the token file " + tokenFile);
        text.resize(std::size_t(file.gcount()));
        const std::string token = text.size() > kMaxFileBytes ? std::string() : fromText(text);
        if (token.empty())
            throw CtlFailure(kExitUsage,
                             "the token file " + tokenFile + " does not hold a token (one word of printable ASCII)");
        return token;
    }
    const char* variable = environment("TENDWELL_TOKEN");
    if (!variable || !*variable)
        throw CtlFailure(
            kExitUsage,
            "no token: give --token-file FILE or set TENDWELL_TOKEN (make one with tendwell-passwd --token "
            "NAME)");
    const std::string token = fromText(variable);
    if (token.empty())
        throw CtlFailure(kExitUsage, "TENDWELL_TOKEN does not hold a token (one word of printable ASCII)");
    return token;
}

} // namespace TokenSource
