#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// Slows password guessing from one address. Each failed login holds its answer back for a delay that doubles with
// the address's failures, and further checks from that address start no sooner than one such delay apart, so more
// connections guess no faster. A client that waits for each answer, as a login form does, never waits before a
// check, and a successful login is answered at once. Failures are forgotten after a quiet spell, and at most
// maxAddresses addresses are remembered: past that the one whose last failure is oldest makes room.
class LoginThrottle final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds FirstDelay { 100 };
    static constexpr std::chrono::milliseconds MaxDelay { 10000 };
    static constexpr std::chrono::minutes ForgetAfter { 15 };

    explicit LoginThrottle(std::size_t maxAddresses = 4096);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // When a login from address that is about to be checked may start: now, unless the address failed recently
    // and another of its checks started less than a delay ago. A later time is reserved for this login.
    Clock::time_point admit(const std::string& address, Clock::time_point now);
    // Counts a failed login; returns how long its answer is held back.
    Clock::duration failed(const std::string& address, Clock::time_point now);

    static Clock::duration delayAfter(int failures);
    std::size_t addressCount() const;

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point nextCheck;
    };

    // The address's record, or null when it has none or its failures are forgotten.
    Record* find(const std::string& address, Clock::time_point now);
    void makeRoom(Clock::time_point now);

    const std::size_t m_maxAddresses;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Record> m_records;
};
