#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

class AccountStore;
class CipherSettings;
class RequestValues;

// The six routes, and the API's paths as one route: which one a request names, and what each of the six answers.
// Handlers share no state, so any thread may answer; only the login's account check is slow enough (Argon2id) to
// need a thread of its own. The API's own answers are ServiceApi's.
class CenterRoutes final
{
public:
    enum class Route { Hi, AppInfo, Test, Login, App, AppConnect, Api };

    struct Match {
        enum Kind { Found, NotFound, BadMethod };
        Kind kind = NotFound;
        Route route = Route::Hi;
    };

    struct Reply {
        Reply() = default;
        Reply(int replyStatus, std::string type, std::string replyBody, std::string extraHeaders = std::string())
            : status(replyStatus)
            , contentType(std::move(type))
            , body(std::move(replyBody))
            , headers(std::move(extraHeaders))
        {
        }

        int status = 200;
        std::string contentType;
        std::string body;
        std::string headers; // further header lines, each ending in CRLF
    };

    CenterRoutes(const CipherSettings& cipher, const AccountStore& accounts);

    // GET routes answer HEAD too. PUT, DELETE, OPTIONS and PATCH find nothing; CONNECT, TRACE and PRI are refused.
    static Match match(std::string_view method, const std::string& path);
    // Methods a request line may name at all; any other is refused before its headers are read.
    static bool isKnownMethod(std::string_view method);

    // Every route but the login's check.
    Reply answer(Route route, const RequestValues& values) const;
    // Deciphers the password, writes the login line and runs the account check.
    bool acceptsLogin(const RequestValues& values) const;
    static Reply loginReply(bool accepted);
    // A login or token refused unchecked, as its address or every address has too many failures under way.
    static Reply tooManyFailures(std::chrono::seconds retryAfter);
    // An Authorization field's value that holds "Bearer" and a token made with tendwell-passwd --token.
    bool acceptsBearer(std::string_view authorization) const;

private:
    const CipherSettings& m_cipher;
    const AccountStore& m_accounts;
};
