#pragma once

#include <QString>

// What the program was asked to do, read from its arguments before any application object exists, as the mode
// decides which one to make.
class CommandLine final
{
public:
    enum class Action { Run, Help, Version, BadUsage };

    static CommandLine parse(int argc, char* argv[]);

    Action action() const { return m_action; }
    bool headless() const { return m_headless; }
    // BadUsage: what was wrong.
    QString error() const { return m_error; }

    // Each needs a QCoreApplication, for the program's name in the usage: --help's text on standard output, and
    // the error with the usage on standard error.
    static void printHelp();
    void printBadUsage() const;

private:
    Action m_action = Action::Run;
    bool m_headless = false;
    QString m_error;
};
