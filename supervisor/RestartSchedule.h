#pragma once

#include "ServiceSettings.h"

#include <chrono>
#include <deque>

// What follows the end of a run, for one service from the moment it is switched on. The k-th pause in a row is
// restartDelay × restartBackoff^(k−1), at most restartMaxDelay; a run that lasted restartResetAfter or longer makes
// the next pause the first again; the giveUpAfter-th end within giveUpWindow ends the loop. The caller has already
// ruled out what ends every loop: a stop, or autorestart off.
class RestartSchedule final
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Next {
        Stop,
        Restart,
        GiveUp,
    };
    struct Decision {
        Next next = Next::Stop;
        std::chrono::milliseconds pause { 0 };
    };

    // failed: a non-zero exit code, a crash, or a launch that failed.
    Decision afterRun(const ServiceSettings& settings, std::chrono::milliseconds uptime, bool failed,
                      Clock::time_point end);

    static std::chrono::milliseconds pause(const ServiceSettings& settings, int inRow);

private:
    int m_pausesInRow = 0;
    std::deque<Clock::time_point> m_ends; // the latest ends, as many as giveUpAfter looks at
};
