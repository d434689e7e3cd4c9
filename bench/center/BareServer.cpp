#include "BareServer.h"

#include "FreePort.h"
#include "WorkerPool.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{

// The settings the service center served with while it ran on cpp-httplib.
void applyFormerCenterSettings(httplib::Server& server)
{
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t baseThreads = std::max(8u, cores > 0 ? cores - 1 : 0u);
    server.set_tcp_nodelay(true);
    server.new_task_queue = [baseThreads] { return new WorkerPool(baseThreads, 128, std::chrono::seconds(5)); };
    server.set_payload_max_length(64 * 1024);
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!request.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 411;
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
}

// The library listens with a backlog of 5, which loses SYNs in a burst; listening again raises it.
bool bindWithBacklog(httplib::Server& server, const std::string& host, int port)
{
    auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
    server.set_socket_options([listener](socket_t sock) {
        httplib::default_socket_options(sock);
        *listener = sock;
    });
    if (!server.bind_to_port(host, port))
        return false;
    ::listen(*listener, SOMAXCONN);
    return true;
}

} // namespace

BareServer::BareServer(Settings settings)
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get("/appinfo", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"code":0,"desc":"ok","path":""})", "application/json");
    });
    if (settings == Settings::FormerCenterSettings) {
        applyFormerCenterSettings(*m_server);
        m_port = freePort();
        if (!bindWithBacklog(*m_server, "127.0.0.1", m_port))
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
