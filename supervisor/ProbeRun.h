#pragma once

#include "ServiceSettings.h"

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

// One attempt of a tcp, http or exec probe on the supervision loop, within a deadline: a connection made, a response
// whose status is the one expected, or a program that exits 0. done() comes once, on the loop's thread, and never
// after the attempt is destroyed; destroyed early, it leaves nothing behind, the probe's program killed with its
// whole tree. Touched on the loop's thread only.
class ProbeRun final
{
public:
    struct Result {
        bool ok = false;
        QString text; // "HTTP 503", "exit code 1", the error
    };
    // Where an exec probe's program runs: the service's folder and environment.
    struct Context {
        QString program; // argv's first, as found
        QString folder; // empty: ours
        std::optional<QStringList> environment; // "NAME=value"; unset: ours
    };

    ProbeRun(boost::asio::io_context& io, const ReadyProbe& probe, const Context& context, int timeoutMs,
             std::function<void(const Result&)> done);
    ~ProbeRun();
    Q_DISABLE_COPY_MOVE(ProbeRun)

    // The exec probe's program while it runs; 0 before and after.
    qint64 programId() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
