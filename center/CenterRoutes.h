#pragma once

#include <string>
#include <string_view>

class AccountStore;
class CipherSettings;
class RequestValues;

// The six routes: which one a request names, and what each answers. Handlers share no state, so any thread may
// answer; only the login's account check is slow enough (Argon2id) to need a thread of its own.
class CenterRoutes final
{
public:
    enum class Route { Hi, AppInfo, Test, Login, App, AppConnect };

    struct Match {
        enum Kind { Found, NotFound, BadMethod };
        Kind kind = NotFound;
        Route route = Route::Hi;
    };

    struct Reply {
        int status = 200;
        std::string contentType;
        std::string body;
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

private:
    const CipherSettings& m_cipher;
    const AccountStore& m_accounts;
};
