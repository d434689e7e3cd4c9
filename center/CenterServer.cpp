#include "CenterServer.h"

#include "CenterSession.h"
#include "ServerSocket.h"
#include "ThreadPriority.h"

#include <QDebug>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace
{

namespace net = boost::asio;

// As many as the cores, but a handful at most: one of them keeps up with the loopback already.
constexpr unsigned MaxIoThreads = 4;
// Each check holds 64 MiB for about 70 ms; more at a time adds far more memory than speed.
constexpr int LoginThreads = 4;
// Connections taken per wake-up, so that a burst of them does not keep one thread from the others' requests.
constexpr int AcceptBatch = 64;
// Out of descriptors or memory: wait a little instead of trying again at once, over and over.
constexpr std::chrono::milliseconds AcceptRetryAfter { 100 };

// Answers held back for wrong credentials take connections, so they may take a small share of the cap only.
LoginThrottle::Limits throttleLimits(std::size_t maxConnections)
{
    LoginThrottle::Limits limits;
    limits.inAll = std::clamp<std::size_t>(maxConnections / 8, 1, 256);
    return limits;
}

unsigned ioThreadCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, MaxIoThreads);
}

} // namespace

CenterServer::CenterServer(const CipherSettings& cipher, const AccountStore& accounts, std::size_t maxConnections,
                           ServiceControl* control)
    : m_routes(cipher, accounts)
    , m_api(control)
    , m_loginThrottle(throttleLimits(maxConnections))
    , m_maxConnections(std::max<std::size_t>(1, maxConnections))
    , m_io(int(ioThreadCount()))
    , m_logins(LoginThreads)
    , m_work(net::make_work_guard(m_io))
    , m_loginWork(net::make_work_guard(m_logins))
    , m_acceptor(net::make_strand(m_io))
    , m_acceptRetry(m_acceptor.get_executor())
{
}

CenterServer::~CenterServer()
{
    // Sessions destroyed from here on must not ask the acceptor to go on.
    m_stopping = true;
    m_io.stop();
    m_logins.stop();
}

boost::system::error_code CenterServer::listen(const boost::asio::ip::tcp::endpoint& endpoint)
{
    const boost::system::error_code error = listenOn(m_acceptor, endpoint);
    if (!error)
        net::dispatch(m_acceptor.get_executor(), [this] { waitForConnections(); });
    return error;
}

void CenterServer::run()
{
    std::vector<std::thread> threads;
    for (int i = 0; i < LoginThreads; ++i) {
        threads.emplace_back([this] {
            lowerThisThreadsPriority();
            runThread(m_logins);
        });
    }
    for (unsigned i = 1; i < ioThreadCount(); ++i)
        threads.emplace_back([this] { runThread(m_io); });
    runThread(m_io);
    m_logins.stop();
    for (std::thread& thread : threads)
        thread.join();
}

void CenterServer::stop()
{
    m_stopping = true;
    m_io.stop();
}

boost::system::error_code CenterServer::serve(boost::asio::ip::tcp::socket::native_handle_type socket)
{
    net::ip::tcp::socket connection(net::make_strand(m_io));
    boost::system::error_code error;
    connection.assign(net::ip::tcp::v4(), socket, error);
    if (!error)
        connection.non_blocking(true, error);
    if (!error)
        startSession(std::move(connection));
    return error;
}

std::size_t CenterServer::poll()
{
    const std::size_t ran = m_io.poll();
    return ran + m_logins.poll();
}

void CenterServer::connectionClosed()
{
    if (m_connections.fetch_sub(1) == m_maxConnections && !m_stopping)
        net::post(m_acceptor.get_executor(), [this] { resumeAccepting(); });
}

// A handler that throws (out of memory, say) loses its connection, not the server.
void CenterServer::runThread(boost::asio::io_context& io)
{
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& failure) {
            qDebug() << "service center dropped a connection:" << failure.what();
        }
    }
}

void CenterServer::waitForConnections()
{
    waitForConnection(m_acceptor, [this](const boost::system::error_code& error) {
        if (error == net::error::operation_aborted)
            return;
        if (error)
            acceptLater();
        else
            acceptConnections();
    });
}

void CenterServer::acceptConnections()
{
    for (int i = 0; i < AcceptBatch; ++i) {
        if (m_connections.load() >= m_maxConnections) {
            m_atCap = true;
            qDebug() << "service center holds" << m_maxConnections
                     << "connections, its most: new ones wait until one ends";
            return;
        }
        net::ip::tcp::socket socket(net::make_strand(m_io));
        const boost::system::error_code error = acceptOne(m_acceptor, socket);
        if (error == net::error::would_block)
            break;
        if (error == net::error::connection_aborted || error == net::error::interrupted)
            continue;
        if (error) {
            if (!m_acceptFailing)
                qDebug() << "service center cannot take a connection:" << error.message().c_str();
            m_acceptFailing = true;
            acceptLater();
            return;
        }
        m_acceptFailing = false;
        // Out of memory loses this connection, never the accepting.
        try {
            startSession(std::move(socket));
        } catch (const std::exception& failure) {
            qDebug() << "service center dropped a connection:" << failure.what();
        }
    }
    waitForConnections();
}

void CenterServer::startSession(boost::asio::ip::tcp::socket socket)
{
    boost::system::error_code ignored;
    // Without it every reply after the first on a kept-alive connection waits for a delayed ACK.
    socket.set_option(net::ip::tcp::no_delay(true), ignored);
    // Counted before the session exists, which uncounts itself when it ends.
    ++m_connections;
    std::shared_ptr<CenterSession> session;
    try {
        session = std::make_shared<CenterSession>(std::move(socket), *this);
    } catch (...) {
        --m_connections;
        throw;
    }
    session->start();
}

void CenterServer::acceptLater()
{
    m_acceptRetry.expires_after(AcceptRetryAfter);
    m_acceptRetry.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            waitForConnections();
    });
}

void CenterServer::resumeAccepting()
{
    if (!m_atCap || m_connections.load() >= m_maxConnections)
        return;
    m_atCap = false;
    waitForConnections();
}
