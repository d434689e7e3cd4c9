#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace boost::asio
{
class io_context;
}

// An exec probe's program, started without a thread of its own and awaited on the loop: in a session and process
// group of its own with its input and output on the null device (Linux), in a job object with a console nobody sees
// (Windows). What it leaves behind ends with it; the destructor ends its whole tree and reaps it. ended() comes once,
// on the loop's thread, and never after the destructor. Touched on the loop's thread only.
class ProbeProgram final
{
public:
    struct End {
        int exitCode = 0;
        bool crashed = false; // ended by a signal, then exitCode is the signal (Linux; Windows has exit codes only)
    };

    explicit ProbeProgram(boost::asio::io_context& io);
    ~ProbeProgram();
    Q_DISABLE_COPY_MOVE(ProbeProgram)

    // False, with why, when it could not be started; ended() then never comes.
    bool start(const QString& program, const QStringList& arguments, const QString& folder,
               const std::optional<QStringList>& environment, std::function<void(const End&)> ended, QString* error);
    qint64 processId() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};
