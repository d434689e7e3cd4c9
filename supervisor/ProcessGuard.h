#pragma once

#include <QString>
#include <QtGlobal>

// Linux: a small guard process, started with the supervisor, that ends the process trees of the running services
// as soon as the supervisor's end of their shared socket closes, which the kernel does however the supervisor ends
// (kill -9 included). Windows needs none: each run's job object does the same. Without a guard program supervision
// still works, only an abrupt end may then leave processes behind.
class ProcessGuard final
{
public:
    // Next to the executable, else in the installed layout's lib/tendwell/, else where this build put it.
    static QString defaultProgram();

    explicit ProcessGuard(const QString& program = defaultProgram());
    ~ProcessGuard();
    Q_DISABLE_COPY_MOVE(ProcessGuard)

    bool isActive() const { return m_socket >= 0; }
    // Also the launcher that runs a service's program in a process group of its own and ends its tree with it.
    QString program() const { return m_program; }
    // Thread-safe; a program's group and its launcher are watched from their launch until the run has ended.
    void watch(qint64 group) const noexcept;
    void watchLauncher(qint64 pid) const noexcept;
    void forget(qint64 id) const noexcept;

private:
    void send(char op, qint64 id) const noexcept;

    QString m_program;
    int m_socket = -1;
    qint64 m_pid = -1;
};
