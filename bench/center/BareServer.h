#pragma once

#include <memory>
#include <thread>

namespace httplib
{
class Server;
}

// The reference: cpp-httplib answering GET /appinfo with the service center's body and nothing else. Its settings are
// the library's defaults, or those the service center served with on this library (TCP_NODELAY, a growing pool).
class BareServer final
{
public:
    enum class Settings { LibraryDefaults, FormerCenterSettings };
    explicit BareServer(Settings settings = Settings::LibraryDefaults);
    ~BareServer();
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    // A kernel-chosen port on 127.0.0.1; 0 when it could not be bound.
    int port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};
