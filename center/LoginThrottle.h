#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// Slows the guessing of passwords and tokens without ever holding back a right one. Only the answer to a failure is
// held, for a delay that doubles with its address's failures; a right credential is answered at once and leaves no
// trace. What may guess at once is bounded: a check or held answer takes a slot, at most a few per address (an IPv6
// /64 counts as one) and a bounded number in all, and a request beyond them is refused at once. Password checks,
// each costing Argon2id's time and memory, run only while failed ones stay under a ceiling over all addresses, so
// that many addresses guess no faster than a few. Failures are forgotten after a quiet spell, and at most
// maxAddresses addresses are remembered: past that the one whose last failure is oldest makes room.
class LoginThrottle final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds FirstDelay { 100 };
    static constexpr std::chrono::milliseconds MaxDelay { 10000 };
    static constexpr std::chrono::minutes ForgetAfter { 15 };

    struct Limits {
        std::size_t perAddress = 4;
        std::size_t inAll = 64;
        // Failed password checks over all addresses: this many a second, after a burst of failedPasswordBurst.
        double failedPasswordsPerSecond = 5;
        int failedPasswordBurst = 10;
        std::size_t maxAddresses = 4096;
    };

    enum class Credential { Token, Password };

    // A check under way or an answer held back. Given back when destroyed, from any thread.
    class Slot final
    {
    public:
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        friend class LoginThrottle;
        Slot(LoginThrottle& throttle, std::string key, bool reservesFailure);

        LoginThrottle& m_throttle;
        const std::string m_key;
        // A password check holds one failure of the ceiling's budget until its outcome is known.
        bool m_reservesFailure;
    };

    struct Admission {
        // Null when refused: the request is then answered at once, unchecked, with retryAfter.
        std::unique_ptr<Slot> slot;
        std::chrono::seconds retryAfter { 0 };
    };

    LoginThrottle();
    explicit LoginThrottle(Limits limits);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // The name failures are counted under: the address itself, IPv4 as IPv4 even when mapped into IPv6, and an IPv6
    // address's /64, which one client usually holds whole.
    static std::string clientKey(const boost::asio::ip::address& address);

    // A slot for a password about to be checked, or for the held answer to a token found wrong.
    Admission admit(const std::string& key, Credential credential, Clock::time_point now);
    // The checked credential was wrong: counts the failure, and returns how long its answer is held back.
    Clock::duration failed(Slot& slot, Clock::time_point now);
    // The checked credential was right: nothing of it is counted.
    void succeeded(Slot& slot);

    static Clock::duration delayAfter(int failures);
    std::size_t addressCount() const;
    std::size_t slotsTaken() const;

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure;
    };

    void release(const std::string& key, bool refundFailure);
    // The address's record, or null when it has none or its failures are forgotten.
    Record* find(const std::string& key, Clock::time_point now);
    void makeRoom(Clock::time_point now);
    void refill(Clock::time_point now);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Record> m_records;
    std::unordered_map<std::string, std::size_t> m_slots;
    std::size_t m_slotsTaken = 0;
    double m_failureBudget;
    Clock::time_point m_budgetTime;
};
