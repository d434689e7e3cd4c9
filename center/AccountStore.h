#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The accounts file: one Argon2id hash per user name and one BLAKE2b hash per client token, never the secrets
// themselves. Checks read the file on every call so that edits apply without a restart.
class AccountStore final
{
public:
    explicit AccountStore(QString filePath);

    bool checkPassword(const QString& userName, const QString& password) const;
    bool checkToken(const QString& token) const;

    // Edits read the file, change it and replace it atomically; a missing file starts empty.
    bool setPassword(const QString& userName, const QString& password, QString* error) const;
    bool removeAccount(const QString& userName, QString* error) const;
    // Returns the new token as 64 hex digits, or an empty text on failure; replaced tells whether the name had one.
    QString createToken(const QString& name, QString* error, bool* replaced = nullptr) const;
    bool removeToken(const QString& name, QString* error) const;

private:
    struct Contents {
        std::map<std::string, std::string> accounts;
        std::map<std::string, std::string> tokens;
        // Top-level members of other names, as JSON texts: written back as they were read.
        std::map<std::string, std::string> others;
        // The token hashes decoded, as the file is checked anyway; spares a decode per hash on every token check.
        std::vector<std::array<unsigned char, 32>> tokenHashes;
    };
    enum class LoadResult { Loaded, Missing, Broken };

    LoadResult load(Contents* contents, QString* problem, QByteArray* raw) const;
    bool loadForCheck(Contents* contents) const;
    bool loadForEdit(Contents* contents, QString* error) const;
    bool save(const Contents& contents, QString* error) const;
    // Loads for an edit, lets change alter the contents or fail with an error, then saves.
    bool edit(const std::function<bool(Contents*, QString*)>& change, QString* error) const;
    bool removeEntry(std::map<std::string, std::string> Contents::*entries, const char* kind, const QString& name,
                     QString* error) const;

    QString m_filePath;
    mutable std::mutex m_reportMutex;
    mutable QByteArray m_lastReport;
};
