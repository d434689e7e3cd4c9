/*
 * Makes the listening and accepted sockets by direct system calls, so that their flags are set in
 * the very call that creates them, and then hands the descriptors to Asio. waitForConnection
 * reports that a connection is there, and acceptOne takes it. Errors come back as codes.
 */
#include "ServerSocket.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Must be called before anything else can change errno.
boost::system::error_code lastError()
{
    return { errno, boost::system::system_category() };
}

} // namespace

// Close-on-exec from the first moment: the supervisor may start a service on another thread at any time.
boost::system::error_code listenOn(boost::asio::ip::tcp::acceptor& acceptor,
                                   const boost::asio::ip::tcp::endpoint& endpoint)
{
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0)
        return lastError();
    boost::system::error_code error;
    acceptor.assign(endpoint.protocol(), fd, error);
    // Until assign succeeds the descriptor belongs to this function; afterwards the acceptor owns
    // it, also when a later step fails.
    if (error) {
        ::close(fd);
        return error;
    }
    // Address reuse has an effect only when set before bind. Each later step runs only if the one
    // before it succeeded, so the first error is the one returned.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (!error)
        acceptor.non_blocking(true, error);
    return error;
}

void waitForConnection(boost::asio::ip::tcp::acceptor& acceptor,
                       std::function<void(const boost::system::error_code&)> done)
{
    acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read, std::move(done));
}

boost::system::error_code acceptOne(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket)
{
    // The peer's address is fetched for its family, which assign needs to know.
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? boost::asio::error::would_block : lastError();
    const auto protocol = peer.ss_family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
    boost::system::error_code error;
    socket.assign(protocol, fd, error);
    if (error) {
        ::close(fd);
        return error;
    }
    socket.non_blocking(true, error);
    return error;
}
