#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>

// The listening socket and the accepted ones, made so that no program the process starts inherits them.

// Opens, binds and listens with the system's longest listen queue. SO_REUSEADDR lets a restart bind the port while
// connections of the previous run linger; SO_REUSEPORT is not set, as it would let a second program bind the port
// too and take connections meant for this one.
boost::system::error_code listenOn(boost::asio::ip::tcp::acceptor& acceptor,
                                   const boost::asio::ip::tcp::endpoint& endpoint);

// Calls done on the acceptor's executor once a connection waits to be taken, or with the error that ended the wait.
void waitForConnection(boost::asio::ip::tcp::acceptor& acceptor,
                       std::function<void(const boost::system::error_code&)> done);

// Takes one waiting connection into socket, non-blocking; would_block when none is waiting.
boost::system::error_code acceptOne(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket);
