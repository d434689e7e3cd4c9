#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
// Windows: one child made by CreateProcessW, suspended until resume(), so that it can be put in its job before it
// runs anything. Its standard output and error come merged through a pipe of ours opened for overlapped reads, which
// a loop reads together with all the others; its standard input stays open and empty. Exit codes, statuses, errors
// and texts as QProcess gives them (a code of an unhandled exception, or QProcess's kill code, reads as a crash).
// start() belongs to one thread at a time; the loop that watches the child takes over from there.
class ChildProcess final
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    Q_DISABLE_COPY_MOVE(ChildProcess)

    void setWorkingDirectory(const QString& directory) { m_workingDirectory = directory; }
    QString workingDirectory() const { return m_workingDirectory; }
    QString program() const { return m_program; }
    void setProcessEnvironment(const QProcessEnvironment& environment);
    // Returns once the child has been created, suspended, or has failed to start: error() is then FailedToStart.
    void start(const QString& program, const QStringList& arguments);
    bool resume();
    QProcess::ProcessState state() const { return m_state; }
    // 0 before the start and once the child has been reaped.
    qint64 processId() const { return m_pid; }

    // For a loop that waits on many children at once: the process, signalled at its end (the child keeps it), and
    // our end of the output pipe, which takeOutput() hands over to the caller, who closes it.
    void* processHandle() const { return m_process; }
    void* takeOutput();
    // Takes the exit code of a child that has ended.
    void reap();
    // False when the child was not running, or on a timeout; a negative time waits for ever. Reads no output.
    bool waitForFinished(int msecs);
    void kill();

    QProcess::ProcessError error() const { return m_error; }
    QString errorString() const;
    int exitCode() const { return m_exitCode; }
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }

private:
    void failToStart(const QString& text);
    void closeAll();

    QString m_program;
    QString m_workingDirectory;
    QStringList m_environment;
    bool m_hasEnvironment = false;

    QProcess::ProcessState m_state = QProcess::NotRunning;
    qint64 m_pid = 0;
    void* m_process = nullptr;
    void* m_thread = nullptr;
    void* m_output = nullptr;
    void* m_input = nullptr;

    QProcess::ProcessError m_error = QProcess::UnknownError;
    QString m_errorString;
    int m_exitCode = 0;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
};
#else
// Linux: one child started with posix_spawn, which, unlike QProcess's fork, does not copy this process. A copy of a
// supervisor with a thousand runner threads cost milliseconds a start, held the address space's lock all the while
// and made every thread fault on each page it wrote afterwards, so a thousand starts took seconds.
// The part of QProcess's interface the supervisor uses, with QProcess's results: the same exit codes, statuses,
// errors and texts (translated as Qt's own), merged or separate output channels, and a standard input that stays open
// and empty. Writes to a closed pipe fail with EPIPE in this whole process from the first start on, as QProcess has
// it. Belongs to the thread that starts it; kill the child through its pid from any other.
class ChildProcess final
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    Q_DISABLE_COPY_MOVE(ChildProcess)

    void setWorkingDirectory(const QString& directory) { m_workingDirectory = directory; }
    void setProcessEnvironment(const QProcessEnvironment& environment);
    void setProcessChannelMode(QProcess::ProcessChannelMode mode) { m_merged = mode == QProcess::MergedChannels; }
    // The child's standard input and output on a pseudo-terminal of its own, 200 columns by 50 rows, whose line ends
    // stay line feeds; the output channel reads it.
    void setTerminal(bool terminal) { m_terminal = terminal; }
    // Returns once the program runs or has failed to start: error() is then FailedToStart.
    void start(const QString& program, const QStringList& arguments);
    bool waitForStarted() const { return m_state == QProcess::Running; }
    QProcess::ProcessState state() const { return m_state; }
    // 0 before the start and once the child has been waited for.
    qint64 processId() const { return m_pid; }

    void setReadChannel(QProcess::ProcessChannel channel) { m_readChannel = channel; }
    qint64 bytesAvailable() const { return current().buffer.size(); }
    bool canReadLine() const { return current().buffer.contains('\n'); }
    QByteArray read(qint64 maxSize);
    // Into data, up to maxSize; returns how much.
    qint64 read(char* data, qint64 maxSize);
    // Up to and with the next line end, or all there is.
    QByteArray readLine();
    // True once more has come on the read channel; false on a timeout (error() is then Timedout), or once the child
    // has ended, whose last output is then read. A negative time waits for ever.
    bool waitForReadyRead(int msecs);
    // Reads the output meanwhile. False when the child was not running, or on a timeout.
    bool waitForFinished(int msecs);

    // For a loop that waits on many children at once: our ends of the output channels and the pidfd (-1: none). They
    // stay the child's, which closes them once it has been reaped.
    int outputFd() const { return m_out.fd; }
    int errorFd() const { return m_err.fd; }
    int endFd() const { return m_pidFd; }
    // Whether the child has ended, without reaping it.
    bool hasExited() const;
    // Reaps a child that has ended, reading what is left of its output as waitForFinished does; never waits, and a
    // child still running is left as it is.
    void reap();

    QProcess::ProcessError error() const { return m_error; }
    QString errorString() const;
    // The errno that kept the child out of its working folder, when that is why it failed to start; else 0.
    int folderError() const { return m_folderError; }
    int exitCode() const { return m_exitCode; }
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }

private:
    struct Channel {
        int fd = -1;
        QByteArray buffer;
    };
    enum class Wait { ForRead, ForEnd };

    const Channel& current() const { return m_readChannel == QProcess::StandardOutput ? m_out : m_err; }
    void failToStart(const QString& text, int exitCode);
    void setError(QProcess::ProcessError error, const QString& text);
    bool waitFor(Wait what, int msecs);
    bool readFrom(Channel& channel);
    bool hasEnded();
    void ended(int code, int status);
    void closeAll();

    QString m_workingDirectory;
    QStringList m_environment;
    bool m_hasEnvironment = false;
    bool m_merged = false;
    bool m_terminal = false;
    QProcess::ProcessChannel m_readChannel = QProcess::StandardOutput;

    QProcess::ProcessState m_state = QProcess::NotRunning;
    qint64 m_pid = 0;
    int m_pidFd = -1; // readable once the child has ended; -1 on a kernel without pidfds
    int m_input = -1; // our end of the child's standard input, never written
    Channel m_out;
    Channel m_err;

    QProcess::ProcessError m_error = QProcess::UnknownError;
    QString m_errorString;
    int m_folderError = 0;
    int m_exitCode = 0;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
};
#endif
