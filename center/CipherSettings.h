#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>

// The login cipher's key and initialisation vector, "cipherKey" and "cipherIv" in etc/comm.conf.
class CipherSettings final
{
public:
    // The built-in key and vector.
    CipherSettings();

    static CipherSettings fromFile(const QString& commConfPath);
    // From comm.conf's parsed document; one that is not an object (discarded by the parser) refuses every login, as
    // nobody can tell which key its writer meant.
    static CipherSettings fromDocument(const nlohmann::json& document, const QString& commConfPath);

    const QByteArray& key() const { return m_key; }
    const QByteArray& iv() const { return m_iv; }
    // Empty when key and vector are usable; otherwise the reason every login is refused.
    const QString& problem() const { return m_problem; }
    // True when the key or the vector is the built-in one, which every client knows.
    bool usesBuiltInDefault() const;

private:
    QByteArray m_key;
    QByteArray m_iv;
    QString m_problem;
};
