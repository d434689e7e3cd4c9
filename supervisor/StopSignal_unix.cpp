/*
 * Looks stop signals up by name in one table, whose first entry is the default.
 */
#include "StopSignal.h"

#include <csignal>

namespace
{

struct Named {
    const char* name;
    int number;
};

// The default first.
const Named kSignals[] = {
    { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT },   { "SIGQUIT", SIGQUIT }, { "SIGHUP", SIGHUP },
    { "SIGUSR1", SIGUSR1 }, { "SIGUSR2", SIGUSR2 }, { "SIGKILL", SIGKILL },
};

} // namespace

namespace StopSignal
{

QStringList names()
{
    QStringList all;
    for (const Named& named : kSignals)
        all.append(QString::fromLatin1(named.name));
    return all;
}

bool isKnown(const QString& name)
{
    return names().contains(name);
}

QString effectiveName(const QString& name)
{
    return isKnown(name) ? name : QString::fromLatin1(kSignals[0].name);
}

int number(const QString& name)
{
    for (const Named& named : kSignals) {
        if (name == QLatin1String(named.name))
            return named.number;
    }
    // Has to match the table's first entry, which effectiveName names for the same input.
    return SIGTERM;
}

QString stored(const QString& name)
{
    // SIGHUP is kept as it is; SIGTERM, an empty name and an unknown one all become empty.
    return isKnown(name) && name != names().constFirst() ? name : QString();
}

} // namespace StopSignal
