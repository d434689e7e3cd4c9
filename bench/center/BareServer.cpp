#include "BareServer.h"

#include "FreePort.h"
#include "ServiceCenter.h"

#include <httplib.h>

#include <chrono>

BareServer::BareServer(Settings settings)
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get("/appinfo", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"code":0,"desc":"ok","path":""})", "application/json");
    });
    if (settings == Settings::CenterSettings) {
        ServiceCenter::configure(*m_server);
        m_port = freePort();
        if (!ServiceCenter::bindWithBacklog(*m_server, "127.0.0.1", m_port))
            m_port = 0;
    } else {
        m_port = m_server->bind_to_any_port("127.0.0.1");
    }
    if (m_port > 0)
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

BareServer::~BareServer()
{
    if (!m_thread.joinable())
        return;
    // A stop sent before the accept loop runs is ignored by the library.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_server->stop();
    m_thread.join();
}
