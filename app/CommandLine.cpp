#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace
{

// The options QApplication takes for itself; known here so that they are not refused before it sees them.
const char* const kQtValueOptions[]
    = { "platform",    "platformpluginpath", "platformtheme", "plugin",     "display", "geometry", "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "style",         "stylesheet", "session", "title" };
const char* const kQtFlagOptions[] = { "reverse", "widgetcount", "nograb", "dograb", "sync" };

std::unique_ptr<QCommandLineParser> makeParser(QCommandLineOption& version, QCommandLineOption& headless)
{
    auto parser = std::make_unique<QCommandLineParser>();
    parser->setApplicationDescription(
        QStringLiteral("Keeps long-running programs alive: starts them, restarts them, keeps their output, and "
                       "answers on the service center (TCP 7799).\nWithout a display it runs headless by itself."));
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->addHelpOption();
    parser->addOption(version);
    parser->addOption(headless);
    for (const char* name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser->addOption(option);
    }
    for (const char* name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser->addOption(option);
    }
    return parser;
}

QCommandLineOption versionOption()
{
    return QCommandLineOption(QStringLiteral("version"), QStringLiteral("Prints the version and exits."));
}

QCommandLineOption headlessOption()
{
    return QCommandLineOption(QStringLiteral("headless"),
                              QStringLiteral("Runs with no window and no tray: the services, the service center and "
                                             "its API, the log files; SIGHUP reloads the configuration."));
}

QString usage()
{
    QCommandLineOption version = versionOption();
    QCommandLineOption headless = headlessOption();
    return makeParser(version, headless)->helpText();
}

} // namespace

CommandLine CommandLine::parse(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineOption version = versionOption();
    QCommandLineOption headless = headlessOption();
    const std::unique_ptr<QCommandLineParser> parser = makeParser(version, headless);

    CommandLine line;
    if (!parser->parse(arguments)) {
        line.m_action = Action::BadUsage;
        line.m_error = parser->errorText();
    } else if (!parser->positionalArguments().isEmpty()) {
        line.m_action = Action::BadUsage;
        line.m_error = QStringLiteral("Unexpected argument '%1'.").arg(parser->positionalArguments().constFirst());
    } else if (parser->isSet(QStringLiteral("help")) || parser->isSet(QStringLiteral("help-all"))) {
        line.m_action = Action::Help;
    } else if (parser->isSet(version)) {
        line.m_action = Action::Version;
    }
    line.m_headless = parser->isSet(headless);
    return line;
}

void CommandLine::printHelp()
{
    std::fputs(usage().toLocal8Bit().constData(), stdout);
}

void CommandLine::printBadUsage() const
{
    std::fprintf(stderr, "%s\n%s", m_error.toLocal8Bit().constData(), usage().toLocal8Bit().constData());
}
