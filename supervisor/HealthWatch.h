#pragma once

#include "ProbeRun.h"
#include "ServiceSettings.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace boost::asio
{
class io_context;
}

// Runs a service's health check on the supervision loop while its run is running: the probe intervalMs after the
// watch is made and intervalMs after each probe has ended, each within timeoutMs. probed() comes after each, on the
// loop's thread, and never after the watch is destroyed. Touched on the loop's thread only.
class HealthWatch final
{
public:
    HealthWatch(boost::asio::io_context& io, const HealthCheck& check, const ProbeRun::Context& context,
                std::function<void(const ProbeRun::Result&)> probed);
    ~HealthWatch();
    Q_DISABLE_COPY_MOVE(HealthWatch)

    // The probe's program while one runs; 0 otherwise.
    qint64 programId() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
