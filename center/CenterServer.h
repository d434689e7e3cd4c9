#pragma once

#include "CenterRoutes.h"
#include "LoginThrottle.h"
#include "ServiceApi.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// The service center's HTTP server: one io_context run by a few threads serves every connection, each a
// CenterSession, so an idle client costs a socket and a few hundred bytes, never a thread. The login checks run on
// four threads of their own at a lower priority, so that a flood of them never holds up the other routes. The
// server holds at most maxConnections connections: past that, new ones wait in the listen queue until one ends.
class CenterServer final
{
public:
    // control may be null: the API then answers that there is no supervisor.
    CenterServer(const CipherSettings& cipher, const AccountStore& accounts, std::size_t maxConnections,
                 ServiceControl* control = nullptr);
    ~CenterServer();
    CenterServer(const CenterServer&) = delete;
    CenterServer& operator=(const CenterServer&) = delete;

    boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
    // Serves on the calling thread and a few more until stop(); login checks still queued then are dropped.
    void run();
    // Any thread, at any time: before run() it makes run() return at once.
    void stop();
    // Instead of run(), for a caller that drives the server itself: serves a connected stream socket made elsewhere
    // as one it accepted, and runs on the calling thread what is ready, the login checks included, returning how
    // many handlers ran. A socket pair so drives the sessions without a network.
    boost::system::error_code serve(boost::asio::ip::tcp::socket::native_handle_type socket);
    std::size_t poll();

    // What the sessions share.
    const CenterRoutes& routes() const { return m_routes; }
    const ServiceApi& api() const { return m_api; }
    LoginThrottle& loginThrottle() { return m_loginThrottle; }
    boost::asio::io_context::executor_type loginExecutor() { return m_logins.get_executor(); }
    void connectionClosed();

private:
    static void runThread(boost::asio::io_context& io);
    void waitForConnections();
    void acceptConnections();
    void startSession(boost::asio::ip::tcp::socket socket);
    void acceptLater();
    void resumeAccepting();

    CenterRoutes m_routes;
    ServiceApi m_api;
    LoginThrottle m_loginThrottle;
    const std::size_t m_maxConnections;
    std::atomic<std::size_t> m_connections { 0 };
    std::atomic<bool> m_stopping { false };
    // The sessions, which every pending handler and login check may hold, go with these two, before the rest.
    boost::asio::io_context m_io;
    boost::asio::io_context m_logins;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_loginWork;
    // Only the acceptor's strand touches these.
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_acceptRetry;
    bool m_atCap = false;
    bool m_acceptFailing = false;
};
