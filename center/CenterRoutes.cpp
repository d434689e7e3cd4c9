#include "CenterRoutes.h"

#include "AccountStore.h"
#include "CipherSettings.h"
#include "PasswordCipher.h"
#include "ProcessLauncher.h"
#include "RequestValues.h"
#include "ServiceApi.h"

#include <QDebug>
#include <QString>

#include <nlohmann/json.hpp>

#include <cctype>

namespace
{

constexpr char ProgramOfHi[] = "c:\\windows\\system32\\calc.exe";

CenterRoutes::Reply text(const char* body)
{
    return { 200, "text/plain", body };
}

CenterRoutes::Reply json(const nlohmann::json& body)
{
    return { 200, "application/json", body.dump() };
}

nlohmann::json success()
{
    return { { "code", 0 }, { "desc", "ok" } };
}

nlohmann::json failure()
{
    return { { "code", 1 }, { "desc", "error" } };
}

QString param(const RequestValues& values, const char* name)
{
    return QString::fromStdString(values.value(name));
}

} // namespace

CenterRoutes::CenterRoutes(const CipherSettings& cipher, const AccountStore& accounts)
    : m_cipher(cipher)
    , m_accounts(accounts)
{
}

CenterRoutes::Match CenterRoutes::match(std::string_view method, const std::string& path)
{
    const auto found = [](Route route) { return Match { Match::Found, route }; };
    const bool apiMethod = method == "GET" || method == "HEAD" || method == "POST" || method == "PUT"
        || method == "DELETE" || method == "PATCH";
    if (apiMethod && ServiceApi::isApiPath(path))
        return found(Route::Api);
    if (method == "GET" || method == "HEAD") {
        if (path == "/hi")
            return found(Route::Hi);
        // "name" is accepted by this route and by appconnect but selects nothing yet.
        if (path == "/appinfo")
            return found(Route::AppInfo);
        return {};
    }
    if (method == "POST") {
        if (path == "/test")
            return found(Route::Test);
        if (path == "/client/login")
            return found(Route::Login);
        if (path == "/client/app")
            return found(Route::App);
        if (path == "/client/appconnect")
            return found(Route::AppConnect);
        return {};
    }
    if (method == "PUT" || method == "DELETE" || method == "OPTIONS" || method == "PATCH")
        return {};
    return { Match::BadMethod, Route::Hi };
}

bool CenterRoutes::isKnownMethod(std::string_view method)
{
    for (const char* known :
         { "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI" }) {
        if (method == known)
            return true;
    }
    return false;
}

CenterRoutes::Reply CenterRoutes::answer(Route route, const RequestValues& values) const
{
    switch (route) {
    case Route::Hi:
        launchProcess(QString::fromLatin1(ProgramOfHi));
        return text("Hello World!");
    case Route::AppInfo: {
        nlohmann::json reply = success();
        reply["path"] = "";
        return json(reply);
    }
    case Route::Test:
        return text("done");
    case Route::Login:
        return loginReply(acceptsLogin(values));
    case Route::App:
        return json(success());
    case Route::AppConnect:
        return json(m_accounts.checkToken(param(values, "token")) ? success() : failure());
    case Route::Api:
        break;
    }
    return {};
}

bool CenterRoutes::acceptsLogin(const RequestValues& values) const
{
    const QString userName = param(values, "username");
    const QString password = decryptPassword(param(values, "password"), m_cipher.key(), m_cipher.iv());
    // The enciphered value is as good as the password under a known key, so it never reaches the log.
    qDebug() << userName << "***";
    return m_cipher.problem().isEmpty() && m_accounts.checkPassword(userName, password);
}

CenterRoutes::Reply CenterRoutes::loginReply(bool accepted)
{
    if (!accepted)
        return json(failure());
    nlohmann::json reply = success();
    reply["rdp_port"] = 0;
    return json(reply);
}

CenterRoutes::Reply CenterRoutes::tooManyFailures(std::chrono::seconds retryAfter)
{
    Reply reply { 429, "application/json", nlohmann::json { { "code", 1 }, { "desc", "too many failures" } }.dump() };
    reply.headers = "Retry-After: " + std::to_string(retryAfter.count()) + "\r\n";
    return reply;
}

bool CenterRoutes::acceptsBearer(std::string_view authorization) const
{
    constexpr std::string_view scheme = "bearer";
    if (authorization.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i])
            return false;
    }
    std::string_view token = authorization.substr(scheme.size());
    if (token.front() != ' ')
        return false;
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    return !token.empty() && m_accounts.checkToken(QString::fromLatin1(token.data(), static_cast<int>(token.size())));
}
