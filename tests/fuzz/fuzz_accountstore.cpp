// Any bytes as etc/accounts.json. The login and token checks read the file on every request, and an edit must either
// leave it byte for byte or write one that the checks can read back.
#include "AccountStore.h"

#include "support/FileContent.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every damaged file is reported once per store, which here means once per input.
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("accounts.json"));
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(file.write(content) == content.size());
    }

    const AccountStore store(path);
    // Password checks take an Argon2id run of about 70 ms each, far too slow here; tokens go through the same reader.
    store.checkToken(QString(64, QLatin1Char('a')));

    QString error;
    const QString token = store.createToken(QStringLiteral("fuzz"), &error);
    if (token.isEmpty())
        check(readFile(path) == content);
    else
        check(store.checkToken(token));
    return 0;
}
