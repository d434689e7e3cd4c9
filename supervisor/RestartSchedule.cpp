#include "RestartSchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

RestartSchedule::Decision RestartSchedule::afterRun(const ServiceSettings& settings, std::chrono::milliseconds uptime,
                                                    bool failed, Clock::time_point end)
{
    if (settings.restartOn == ServiceSettings::RestartOn::Failure && !failed)
        return {};
    if (settings.giveUpAfter) {
        const auto count = std::size_t(*settings.giveUpAfter);
        m_ends.push_back(end);
        while (m_ends.size() > count)
            m_ends.pop_front();
        if (m_ends.size() == count
            && (!settings.giveUpWindow || end - m_ends.front() <= std::chrono::milliseconds(*settings.giveUpWindow)))
            return { Next::GiveUp, std::chrono::milliseconds(0) };
    }
    if (settings.restartResetAfter && uptime >= std::chrono::milliseconds(*settings.restartResetAfter))
        m_pausesInRow = 0;
    if (m_pausesInRow < std::numeric_limits<int>::max())
        ++m_pausesInRow;
    return { Next::Restart, pause(settings, m_pausesInRow) };
}

std::chrono::milliseconds RestartSchedule::pause(const ServiceSettings& settings, int inRow)
{
    // In floating point, where a long back-off grows to infinity instead of wrapping round.
    double ms = settings.restartDelay * std::pow(settings.restartBackoff, std::max(inRow, 1) - 1);
    if (settings.restartMaxDelay)
        ms = std::min(ms, double(*settings.restartMaxDelay));
    ms = std::min(ms, double(std::numeric_limits<int>::max()));
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(ms));
}
