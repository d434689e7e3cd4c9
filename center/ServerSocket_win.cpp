#include "ServerSocket.h"

#include <windows.h>

namespace
{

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
