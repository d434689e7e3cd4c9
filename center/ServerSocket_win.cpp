#include "ServerSocket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <memory>

#include <windows.h>

namespace
{

boost::system::error_code lastSocketError()
{
    return { ::WSAGetLastError(), boost::system::system_category() };
}

// Sockets are handles, which a started program would inherit.
void keepFromChildren(SOCKET socket)
{
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

} // namespace

// Windows lets SO_REUSEADDR take over a port in use, so the port is held exclusively instead.
boost::system::error_code listenOn(boost::asio::ip::tcp::acceptor& acceptor,
                                   const boost::asio::ip::tcp::endpoint& endpoint)
{
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error)
        return error;
    keepFromChildren(acceptor.native_handle());
    const BOOL exclusive = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (!error)
        acceptor.non_blocking(true, error);
    return error;
}

// Asio waits on a socket of its IOCP service with a read of no bytes, which a listening socket never completes: the
// wait is for the socket's FD_ACCEPT event instead, which is set at once when a connection waits already.
void waitForConnection(boost::asio::ip::tcp::acceptor& acceptor,
                       std::function<void(const boost::system::error_code&)> done)
{
    const SOCKET socket = acceptor.native_handle();
    const WSAEVENT event = ::WSACreateEvent();
    if (event == WSA_INVALID_EVENT || ::WSAEventSelect(socket, event, FD_ACCEPT) != 0) {
        const boost::system::error_code error = lastSocketError();
        if (event != WSA_INVALID_EVENT)
            ::WSACloseEvent(event);
        boost::asio::post(acceptor.get_executor(), [done = std::move(done), error] { done(error); });
        return;
    }
    // Owns the event from here on.
    auto handle = std::make_shared<boost::asio::windows::object_handle>(acceptor.get_executor(), event);
    handle->async_wait([handle, socket, done = std::move(done)](const boost::system::error_code& error) {
        // Accepted sockets would inherit the event selection, and it leaves the socket non-blocking as it was.
        ::WSAEventSelect(socket, nullptr, 0);
        done(error);
    });
}

boost::system::error_code acceptOne(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code error;
    acceptor.accept(socket, error);
    if (error)
        return error;
    keepFromChildren(socket.native_handle());
    socket.non_blocking(true, error);
    return error;
}
