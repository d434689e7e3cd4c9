#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Slows the guessing of passwords and tokens without ever holding back a right one. Only the answer to a failure is
// held, for a delay that doubles with its address's failures; a right credential is answered as soon as it is
// checked and leaves no trace. A check under way or an answer held back takes a slot: a few per address (an IPv6 /64
// counts as one) and a bounded number in all. A token is checked before it asks for a slot; a password asks first,
// and waits in a bounded line of its address while the address's slots are taken, as Argon2id runs only a few at a
// time anyway. After a failure the address's next password is checked no sooner than the failure's delay later, and
// failed password checks over all addresses stay under a ceiling a second, so that many addresses guess no faster
// than a few. Past these bounds a request is refused unchecked. Failures are forgotten after a quiet spell, and at
// most maxAddresses addresses are remembered: past that the one whose last failure is oldest makes room.
class LoginThrottle final
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds FirstDelay { 100 };
    static constexpr std::chrono::milliseconds MaxDelay { 10000 };
    static constexpr std::chrono::minutes ForgetAfter { 15 };

    struct Limits {
        std::size_t perAddress = 4;
        // Slots over all addresses, and as many places in the lines.
        std::size_t inAll = 64;
        // Failed password checks over all addresses: this many a second, after a burst of failedPasswordBurst.
        double failedPasswordsPerSecond = 5;
        int failedPasswordBurst = 10;
        std::size_t maxAddresses = 4096;
    };

    // A check under way or an answer held back. Given back when destroyed, from any thread.
    class Slot final
    {
    public:
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        friend class LoginThrottle;
        Slot(LoginThrottle& throttle, std::string key, bool password);

        LoginThrottle& m_throttle;
        const std::string m_key;
        const bool m_password;
    };

    // A password's place in its address's line; leaving it (destroying it) before its turn takes it out.
    class Place final
    {
    public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class LoginThrottle;
        Place(LoginThrottle& throttle, std::string key, std::uint64_t id);

        LoginThrottle& m_throttle;
        const std::string m_key;
        const std::uint64_t m_id;
    };

    // Called once, on the thread that freed a slot and without the throttle's lock, when a place's turn comes. The
    // password is then checked only if mayCheck allows it still.
    using Turn = std::function<void(std::unique_ptr<Slot> slot)>;

    struct Admission {
        std::unique_ptr<Slot> slot;
        // For a password whose address's slots are all taken: its turn comes through the Turn given.
        std::unique_ptr<Place> place;
        // With neither: the request is answered at once, unchecked, with this.
        std::chrono::seconds retryAfter { 0 };
    };

    LoginThrottle();
    explicit LoginThrottle(Limits limits);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // The name failures are counted under: the address itself, IPv4 as IPv4 even when mapped into IPv6, and an IPv6
    // address's /64, which one client usually holds whole.
    static std::string clientKey(const boost::asio::ip::address& address);

    // A slot for the held answer to a token found wrong.
    Admission admitToken(const std::string& key, Clock::time_point now);
    // A slot for a password about to be checked, or a place in the line when turn is given.
    Admission admitPassword(const std::string& key, Clock::time_point now, Turn turn = Turn());
    // Zero when the password of a slot from a place in the line may be checked now, else how long to wait.
    std::chrono::seconds mayCheck(const Slot& slot, Clock::time_point now);
    // The checked credential was wrong: counts the failure, and returns how long its answer is held back.
    Clock::duration failed(const Slot& slot, Clock::time_point now);

    static Clock::duration delayAfter(int failures);
    std::size_t addressCount() const;
    std::size_t slotsTaken() const;
    std::size_t placesTaken() const;

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure;
    };
    struct Waiter {
        std::uint64_t id;
        Turn turn;
    };
    struct Call {
        Turn turn;
        std::unique_ptr<Slot> slot;
    };

    // Why a password may not be checked now, as the time to wait; zero when it may.
    std::chrono::seconds passwordRefusal(const std::string& key, Clock::time_point now);
    std::unique_ptr<Slot> takeSlot(const std::string& key, bool password);
    void release(const std::string& key);
    void leave(const std::string& key, std::uint64_t id);
    // The line's next places, as the slots freed allow, taken out of it; called on with the lock released.
    std::vector<Call> nextTurns(const std::string& key);
    std::size_t slotsOf(const std::string& key) const;
    // The address's record, or null when it has none or its failures are forgotten.
    Record* find(const std::string& key, Clock::time_point now);
    void makeRoom(Clock::time_point now);
    void refill(Clock::time_point now);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Record> m_records;
    std::unordered_map<std::string, std::size_t> m_slots;
    std::unordered_map<std::string, std::deque<Waiter>> m_lines;
    std::size_t m_slotsTaken = 0;
    std::size_t m_placesTaken = 0;
    std::uint64_t m_nextPlace = 0;
    // Failed checks over all addresses may run it into debt, as checks under way end after it was looked at.
    double m_failureBudget;
    Clock::time_point m_budgetTime;
};
