#pragma once

#include "ProbeRun.h"
#include "ServiceSettings.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace boost::asio
{
class io_context;
}

// Runs a service's ready probe on the supervision loop: tries the connection, the request or the program every
// kRetryMs after the last attempt failed until one succeeds, waits out the delay, or matches the run's output lines.
// Calls ready() once, on the loop's thread, and never after it is destroyed. Touched on the loop's thread only.
class ReadyWatch final
{
public:
    static constexpr int kRetryMs = 200;

    // An attempt not done within attemptTimeoutMs has failed; a program it runs is ended with its tree.
    ReadyWatch(boost::asio::io_context& io, const ReadyProbe& probe, const ProbeRun::Context& context,
               int attemptTimeoutMs, std::function<void()> ready);
    ~ReadyWatch();
    Q_DISABLE_COPY_MOVE(ReadyWatch)

    bool wantsLines() const;
    // One line of the program's output, decoded.
    void line(const QString& text);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
