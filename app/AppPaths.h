#pragma once

#include "Product.h"

#include <QString>

// Where the program keeps its configuration and its logs, decided once at start-up. A folder etc/ beside the
// executable makes a portable installation that keeps everything there, as a build folder does; without one, as for
// a packaged program in a folder nobody writes to, each user has folders of their own.
class AppPaths final
{
public:
    enum class Layout { Portable, PerUser };
    enum class Preparation { Ready, Created, Failed };

    // From the executable's folder and the environment; touches nothing on disk.
    static AppPaths locate(const QString& executableDir);

    Layout layout() const { return m_layout; }
    // Set when the per-user folders cannot be decided (no home folder); the paths are then empty.
    QString problem() const { return m_problem; }
    // The folder that holds etc/: what the window, the supervisor and the service center take as their appDir.
    QString root() const { return m_root; }
    QString etcDir() const { return m_root + QLatin1Char('/') + QLatin1String(Product::kEtcFolder); }
    QString logsDir() const { return m_logsDir; }

    // Per-user only: when etc/ is missing, makes it with the default comm.conf and a service.conf holding the example
    // service, switched off. The folder appears whole or not at all, so an etc/ that exists is never half made.
    Preparation prepare(QString* error = nullptr) const;

    // The account's home folder, one source per platform; empty when it has none other than the root.
    static QString userHome();

    // One line for the start-up log: which configuration folder is in use, and why.
    QString describe(Preparation preparation) const;

private:
    AppPaths(Layout layout, const QString& executableDir, const QString& root, const QString& logsDir);

    // One source per platform: the per-user base folders (empty without a home to put them in), and where the
    // installed layout keeps the programs that only Tendwell starts.
    static QString userConfigHome();
    static QString userStateHome();
    static QString privateProgramDir(const QString& executableDir);

    QString exampleProgram() const;
    QByteArray defaultServiceConf() const;

    Layout m_layout;
    QString m_executableDir;
    QString m_root;
    QString m_logsDir;
    QString m_problem;
};
