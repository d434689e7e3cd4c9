/*
 * Checks logins and tokens against one JSON file that holds only hashes, and edits that file. Each
 * check reads and parses the file again, so an edit counts from the next check on without a
 * restart. Edits load the whole file, change it in memory and write it back whole. A broken file
 * admits nobody and is not overwritten; a missing one also admits nobody, but an edit starts from
 * empty contents and creates it. Checks share two things: the limit on concurrent password
 * hashing, and the last reported fault, which a mutex guards.
 */
#include "AccountStore.h"

#include "ConcurrencyLimit.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>

namespace
{

constexpr std::size_t TokenBytes = 32;
constexpr std::size_t TokenHashBytes = crypto_generichash_BYTES;
// The file stores each token hash as 64 hex digits. Another hash size would make load reject every
// token already stored.
static_assert(TokenHashBytes == 32);

bool sodiumReady()
{
    // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure. The
    // static runs it once, even when several threads arrive together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string toHex(const unsigned char* bytes, std::size_t length)
{
    // sodium_bin2hex also writes a closing NUL and needs room for it: 32 bytes take 65 characters,
    // and dropping the last leaves 64.
    std::string hex(2 * length + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, length);
    hex.pop_back();
    return hex;
}

// True only when text is exactly 2 * length hex digits.
bool fromHex(const std::string& text, unsigned char* bytes, std::size_t length)
{
    // The decoder stops at the first character that is not a hex digit and may still report
    // success, so both results are checked. For 32 bytes, 62 digits fail on the decoded length,
    // and 64 digits followed by a space fail on the end pointer.
    std::size_t decoded = 0;
    const char* end = nullptr;
    return sodium_hex2bin(bytes, length, text.data(), text.size(), nullptr, &decoded, &end) == 0 && decoded == length
        && end == text.data() + text.size();
}

// A fast hash is enough here because a token is 32 random bytes and cannot be guessed like a
// password. Token checks therefore need no slot of passwordHashing.
std::array<unsigned char, TokenHashBytes> tokenHash(const unsigned char* token)
{
    std::array<unsigned char, TokenHashBytes> hash {};
    crypto_generichash(hash.data(), hash.size(), token, TokenBytes, nullptr, 0);
    return hash;
}

// Each hash or check holds 64 MiB for about 70 ms. The server may run many logins at once; past four, more at a time
// adds far more memory than speed.
ConcurrencyLimit& passwordHashing()
{
    // One limit for the whole process, shared by hashing and verifying: four at a time hold about
    // 256 MiB.
    static ConcurrencyLimit limit(4);
    return limit;
}

bool hashPassword(const QString& password, std::string* hash)
{
    const ConcurrencyLimit::Slot slot(passwordHashing());
    const QByteArray utf8 = password.toUtf8();
    // The text written here is NUL-terminated and carries the salt and the cost settings along
    // with the hash, so verifying needs nothing else. On failure, which mostly means too little
    // memory, *hash stays as it was.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return false;
    *hash = out;
    return true;
}

// Verified against when the user is unknown, so that the answer takes as long as for a known user.
const std::string& decoyHash()
{
    // Made on first use from random bytes that are not kept. Should hashing fail, the text stays
    // empty and verifyPassword refuses it.
    static const std::string hash = [] {
        std::array<unsigned char, 16> secret {};
        randombytes_buf(secret.data(), secret.size());
        std::string out;
        hashPassword(QString::fromLatin1(toHex(secret.data(), secret.size()).c_str()), &out);
        return out;
    }();
    return hash;
}

bool verifyPassword(const std::string& hash, const QString& password)
{
    const ConcurrencyLimit::Slot slot(passwordHashing());
    const QByteArray utf8 = password.toUtf8();
    return !hash.empty()
        && crypto_pwhash_str_verify(hash.c_str(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0;
}

bool readStringMap(const nlohmann::json& object, const char* member, std::map<std::string, std::string>* map,
                   QString* problem)
{
    // A member that is absent is no fault and leaves the map empty, so a file with accounts but no
    // tokens loads. A member that is null is a fault, as it is not an object.
    const auto found = object.find(member);
    if (found == object.end())
        return true;
    if (!found->is_object()) {
        *problem = QStringLiteral("has a member \"%1\" that is not an object").arg(QLatin1String(member));
        return false;
    }
    for (const auto& [name, value] : found->items()) {
        if (!value.is_string()) {
            *problem = QStringLiteral("has a non-text entry \"%1\" in \"%2\"")
                           .arg(QString::fromStdString(name), QLatin1String(member));
            return false;
        }
        map->emplace(name, value.get<std::string>());
    }
    return true;
}

} // namespace

AccountStore::AccountStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

bool AccountStore::checkPassword(const QString& userName, const QString& password) const
{
    Contents contents;
    if (!sodiumReady() || !loadForCheck(&contents))
        return false;
    const auto account = contents.accounts.find(userName.toStdString());
    // An empty password is handled like an unknown user: it is verified against the decoy and
    // refused whatever comes out.
    const bool known = account != contents.accounts.end() && !password.isEmpty();
    // decoyHash may itself hash a password and take a slot. It is evaluated before verifyPassword
    // takes its own, so a thread never holds one slot while waiting for a second.
    const bool matches = verifyPassword(known ? account->second : decoyHash(), password);
    return known && matches;
}

bool AccountStore::checkToken(const QString& token) const
{
    std::array<unsigned char, TokenBytes> raw {};
    Contents contents;
    // The token is decoded before the file is read, so malformed text costs no file access.
    if (!sodiumReady() || !fromHex(token.toStdString(), raw.data(), raw.size()) || !loadForCheck(&contents))
        return false;
    const auto hash = tokenHash(raw.data());
    sodium_memzero(raw.data(), raw.size());
    bool found = false;
    // Goes through all hashes without stopping at a match, and sodium_memcmp compares in constant
    // time, so the duration does not tell which token matched or how nearly.
    for (const auto& stored : contents.tokenHashes)
        found |= sodium_memcmp(stored.data(), hash.data(), hash.size()) == 0;
    return found;
}

bool AccountStore::setPassword(const QString& userName, const QString& password, QString* error) const
{
    if (userName.isEmpty()) {
        *error = QStringLiteral("the user name is empty");
        return false;
    }
    // An undecipherable login password reads as the empty text, so an empty password would admit anyone.
    if (password.isEmpty()) {
        *error = QStringLiteral("the password is empty");
        return false;
    }
    // Hashed before the edit begins, so the slow part does not lie between reading the file and
    // writing it back.
    std::string hash;
    if (!sodiumReady() || !hashPassword(password, &hash)) {
        *error = QStringLiteral("the password could not be hashed");
        return false;
    }
    return edit(
        [&](Contents* contents, QString*) {
            contents->accounts[userName.toStdString()] = hash;
            return true;
        },
        error);
}

bool AccountStore::removeAccount(const QString& userName, QString* error) const
{
    return removeEntry(&Contents::accounts, "account", userName, error);
}

// The returned text is the only copy of the token handed out, as the file keeps just its hash. An
// existing name gets a new token and the old one stops working. *replaced is set before the save,
// so it means something only when the result is not empty.
QString AccountStore::createToken(const QString& name, QString* error, bool* replaced) const
{
    if (name.isEmpty()) {
        *error = QStringLiteral("the token name is empty");
        return QString();
    }
    if (!sodiumReady())
        return QString();
    QString token;
    const bool saved = edit(
        [&](Contents* contents, QString*) {
            std::array<unsigned char, TokenBytes> raw {};
            randombytes_buf(raw.data(), raw.size());
            const auto hash = tokenHash(raw.data());
            const bool had = contents->tokens.count(name.toStdString()) > 0;
            if (replaced)
                *replaced = had;
            contents->tokens[name.toStdString()] = toHex(hash.data(), hash.size());
            token = QString::fromStdString(toHex(raw.data(), raw.size()));
            sodium_memzero(raw.data(), raw.size());
            return true;
        },
        error);
    // The token exists before the save does; if the save fails it is in no file, and the caller
    // must not get it.
    return saved ? token : QString();
}

bool AccountStore::removeToken(const QString& name, QString* error) const
{
    return removeEntry(&Contents::tokens, "token", name, error);
}

// Fills raw once the file could be opened, so that loadForCheck can tell one broken content from
// another. After Broken, contents may be partly filled and must not be used.
AccountStore::LoadResult AccountStore::load(Contents* contents, QString* problem, QByteArray* raw) const
{
    QFile file(m_filePath);
    if (!file.exists()) {
        *problem = QStringLiteral("is missing");
        return LoadResult::Missing;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return LoadResult::Broken;
    }
    *raw = file.readAll();
    // With exceptions off, a syntax error or an empty file gives a discarded value, which is not
    // an object either.
    const nlohmann::json json = nlohmann::json::parse(raw->toStdString(), nullptr, false);
    if (!json.is_object()) {
        *problem = QStringLiteral("is not a JSON object");
        return LoadResult::Broken;
    }
    if (!readStringMap(json, "accounts", &contents->accounts, problem)
        || !readStringMap(json, "tokens", &contents->tokens, problem))
        return LoadResult::Broken;
    // Members this class does not know are kept as text, so that save can write them back instead
    // of losing them.
    for (const auto& [name, value] : json.items()) {
        if (name != "accounts" && name != "tokens")
            contents->others.emplace(name, value.dump());
    }
    // Argon2id's strings are ASCII, and libsodium reads one only up to a NUL: what followed it would never be checked.
    for (const auto& [name, hash] : contents->accounts) {
        if (hash.find('\0') != std::string::npos) {
            *problem
                = QStringLiteral("has a NUL in the password hash of account \"%1\"").arg(QString::fromStdString(name));
            return LoadResult::Broken;
        }
    }
    // Decoded once here for checkToken to compare as bytes. A single malformed hash makes the
    // whole file broken, for logins as well.
    for (const auto& [name, hash] : contents->tokens) {
        std::array<unsigned char, TokenHashBytes> bytes {};
        if (!fromHex(hash, bytes.data(), bytes.size())) {
            *problem = QStringLiteral("has a malformed hash for token \"%1\"").arg(QString::fromStdString(name));
            return LoadResult::Broken;
        }
        contents->tokenHashes.push_back(bytes);
    }
    return LoadResult::Loaded;
}

bool AccountStore::loadForCheck(Contents* contents) const
{
    QString problem;
    QByteArray raw;
    const bool loaded = load(contents, &problem, &raw) == LoadResult::Loaded;
    // Each distinct fault is reported once, not on every request that meets it.
    const QByteArray report = loaded ? QByteArray() : problem.toUtf8() + '\n' + raw;
    // Taken only after the file is read, so checks do not wait for each other's reading. The
    // report includes the file's content: the same fault in a changed file is logged again, and a
    // good load clears it, so a fault that returns is logged too.
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!loaded && report != m_lastReport)
        qDebug() << "accounts file" << m_filePath
                 << qPrintable(problem + QStringLiteral(": no login or token is valid"));
    m_lastReport = report;
    return loaded;
}

bool AccountStore::loadForEdit(Contents* contents, QString* error) const
{
    QString problem;
    QByteArray raw;
    // Only Broken stops an edit. Missing leaves contents empty, which is how the first account or
    // token creates the file.
    if (load(contents, &problem, &raw) == LoadResult::Broken) {
        *error = QStringLiteral("%1 %2; it was left unchanged").arg(m_filePath, problem);
        return false;
    }
    return true;
}

bool AccountStore::save(const Contents& contents, QString* error) const
{
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [name, value] : contents.others)
        json[name] = nlohmann::json::parse(value);
    json["accounts"] = contents.accounts;
    json["tokens"] = contents.tokens;
    // Indented by four spaces. Bytes that are not valid UTF-8 are replaced, where the default
    // handler would throw.
    const std::string text = json.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';

    const QString folder = QFileInfo(m_filePath).absolutePath();
    QSaveFile file(m_filePath);
    // QSaveFile writes to a temporary file that commit renames over the old one, so a reader sees
    // either the old content or the new. The permissions are narrowed before any hash is written,
    // and a failed step skips commit, leaving the old file in place.
    const bool written = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size())
        // Flushed here because QSaveFile::commit does not notice a short write in its own final flush (disk full).
        && file.flush() && file.commit();
    if (!written)
        *error = QStringLiteral("cannot write %1: %2").arg(m_filePath, file.errorString());
    return written;
}

bool AccountStore::edit(const std::function<bool(Contents*, QString*)>& change, QString* error) const
{
    Contents contents;
    // Each step runs only if the one before succeeded, so a change that returns false leaves the
    // file untouched.
    return loadForEdit(&contents, error) && change(&contents, error) && save(contents, error);
}

bool AccountStore::removeEntry(std::map<std::string, std::string> Contents::*entries, const char* kind,
                               const QString& name, QString* error) const
{
    return edit(
        [&](Contents* contents, QString* problem) {
            // erase returns the number of entries removed, 0 or 1. With 0 the edit fails, and
            // nothing is written.
            if ((contents->*entries).erase(name.toStdString()) != 0)
                return true;
            *problem = QStringLiteral("no %1 named \"%2\"").arg(QLatin1String(kind), name);
            return false;
        },
        error);
}
