// tendwell-passwd: manages the service center's accounts and client tokens.
#include "AccountStore.h"
#include "AppPaths.h"
#include "PasswordPrompt.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <iostream>
#include <string>

namespace
{

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr char Usage[] = "usage: tendwell-passwd [--file PATH] USER\n"
                         "       tendwell-passwd [--file PATH] --delete USER\n"
                         "       tendwell-passwd [--file PATH] --token NAME\n"
                         "       tendwell-passwd [--file PATH] --delete-token NAME\n";

void printError(const QString& message)
{
    std::fprintf(stderr, "tendwell-passwd: %s\n", message.toLocal8Bit().constData());
}

int badUse(const QString& message)
{
    printError(message);
    std::fputs(Usage, stderr);
    return ExitUsage;
}

int finish(bool ok, const QString& error)
{
    if (ok)
        return 0;
    printError(error);
    return ExitFailure;
}

bool readPassword(const QString& userName, QString* password, QString* error)
{
    if (!standardInputIsTerminal()) {
        std::string line;
        if (!std::getline(std::cin, line)) {
            *error = QStringLiteral("no password on standard input");
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        *password = QString::fromStdString(line);
        return true;
    }
    QString again;
    if (!readHiddenLine(QStringLiteral("New password for %1: ").arg(userName), password)
        || !readHiddenLine(QStringLiteral("Retype the password: "), &again)) {
        *error = QStringLiteral("no password entered");
        return false;
    }
    if (*password != again) {
        *error = QStringLiteral("the passwords do not match; nothing was changed");
        return false;
    }
    return true;
}

int setPassword(const AccountStore& store, const QString& userName)
{
    QString password;
    QString error;
    if (!readPassword(userName, &password, &error))
        return finish(false, error);
    return finish(store.setPassword(userName, password, &error), error);
}

int createToken(const AccountStore& store, const QString& name)
{
    QString error;
    bool replaced = false;
    const QString token = store.createToken(name, &error, &replaced);
    if (token.isEmpty())
        return finish(false, error);
    // On standard error, so that standard output stays the token alone for a script to keep.
    if (replaced)
        printError(QStringLiteral("replaced the token named %1; the old one no longer works").arg(name));
    std::fprintf(stdout, "%s\n", token.toLatin1().constData());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption fileOption(QStringLiteral("file"), QStringLiteral("The accounts file."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption deleteOption(QStringLiteral("delete"), QStringLiteral("Remove an account."),
                                          QStringLiteral("USER"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QStringLiteral("Make a new client token."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption deleteTokenOption(QStringLiteral("delete-token"), QStringLiteral("Remove a token."),
                                               QStringLiteral("NAME"));
    const QCommandLineOption helpOption({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show usage."));
    parser.addOptions({ fileOption, deleteOption, tokenOption, deleteTokenOption, helpOption });
    parser.addPositionalArgument(QStringLiteral("USER"), QStringLiteral("Set the password of this account."));

    if (!parser.parse(app.arguments()))
        return badUse(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(Usage, stdout);
        return 0;
    }

    const QStringList users = parser.positionalArguments();
    const QStringList deletes = parser.values(deleteOption);
    const QStringList tokens = parser.values(tokenOption);
    const QStringList deleteTokens = parser.values(deleteTokenOption);
    if (users.size() + deletes.size() + tokens.size() + deleteTokens.size() != 1)
        return badUse(QStringLiteral("give exactly one user or one of --delete, --token, --delete-token"));
    const QStringList files = parser.values(fileOption);
    if (files.size() > 1)
        return badUse(QStringLiteral("--file given more than once"));

    // The program's own configuration folder, made as the program makes it when this runs first.
    QString path = files.isEmpty() ? QString() : files.first();
    if (files.isEmpty()) {
        const AppPaths paths = AppPaths::locate(QCoreApplication::applicationDirPath());
        QString error;
        if (paths.prepare(&error) == AppPaths::Preparation::Failed)
            return finish(false, error);
        path = paths.etcDir() + QStringLiteral("/accounts.json");
    }
    const AccountStore store(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    QString error;
    if (!users.isEmpty())
        return setPassword(store, users.first());
    if (!deletes.isEmpty())
        return finish(store.removeAccount(deletes.first(), &error), error);
    if (!tokens.isEmpty())
        return createToken(store, tokens.first());
    return finish(store.removeToken(deleteTokens.first(), &error), error);
}
