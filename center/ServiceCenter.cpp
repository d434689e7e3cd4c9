#include "ServiceCenter.h"

#include "AccountStore.h"
#include "CipherSettings.h"
#include "PasswordCipher.h"
#include "ProcessLauncher.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QDebug>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace
{

std::atomic<ServiceCenter*> s_instance { nullptr };

constexpr char ProgramOfHi[] = "c:\\windows\\system32\\calc.exe";

// Routes read only form values, which the library itself caps at 8 KiB; any other body it would buffer whole.
constexpr std::size_t MaxRequestBody = 64 * 1024;
// Enough for 100 idle kept-alive clients and more besides; a 32-bit process can still afford the stacks.
constexpr std::size_t MaxWorkerThreads = 128;
constexpr std::chrono::seconds RetireIdleWorkerAfter { 5 };

std::size_t baseWorkerThreads()
{
    // The library's own default pool size.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(8u, cores > 0 ? cores - 1 : 0u);
}

void replyJson(httplib::Response& response, const nlohmann::json& body)
{
    response.set_content(body.dump(), "application/json");
}

nlohmann::json success()
{
    return { { "code", 0 }, { "desc", "ok" } };
}

nlohmann::json failure()
{
    return { { "code", 1 }, { "desc", "error" } };
}

QString param(const httplib::Request& request, const char* name)
{
    return QString::fromStdString(request.get_param_value(name));
}

void registerRoutes(httplib::Server& server, const CipherSettings& cipher, const AccountStore& accounts)
{
    server.Get("/hi", [](const httplib::Request&, httplib::Response& response) {
        launchProcess(QString::fromLatin1(ProgramOfHi));
        response.set_content("Hello World!", "text/plain");
    });
    // "name" is accepted by the next route and by appconnect but selects nothing yet.
    server.Get("/appinfo", [](const httplib::Request&, httplib::Response& response) {
        nlohmann::json reply = success();
        reply["path"] = "";
        replyJson(response, reply);
    });
    server.Post("/test", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("done", "text/plain");
    });
    server.Post("/client/login", [&cipher, &accounts](const httplib::Request& request, httplib::Response& response) {
        const QString userName = param(request, "username");
        const QString password = decryptPassword(param(request, "password"), cipher.key(), cipher.iv());
        // The enciphered value is as good as the password under a known key, so it never reaches the log.
        qDebug() << userName << "***";
        if (cipher.problem().isEmpty() && accounts.checkPassword(userName, password)) {
            nlohmann::json reply = success();
            reply["rdp_port"] = 0;
            replyJson(response, reply);
        } else {
            replyJson(response, failure());
        }
    });
    server.Post("/client/app",
                [](const httplib::Request&, httplib::Response& response) { replyJson(response, success()); });
    server.Post("/client/appconnect", [&accounts](const httplib::Request& request, httplib::Response& response) {
        replyJson(response, accounts.checkToken(param(request, "token")) ? success() : failure());
    });
}

} // namespace

ServiceCenter::ServiceCenter(int port, const QString& appDir)
    : port(port)
    , m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
{
    qRegisterMetaType<ServiceCenter::State>();
    m_state.port = port;
    s_instance = this;
}

ServiceCenter::~ServiceCenter()
{
    stop();
    ServiceCenter* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

ServiceCenter* ServiceCenter::instance()
{
    return s_instance;
}

bool ServiceCenter::start()
{
    if (thread)
        return false;
    // Before the thread exists, so that no state of the thread's can be reported ahead of this one.
    setState(State::Starting);
    thread = std::make_unique<std::thread>([this] { run(); });
    return true;
}

void ServiceCenter::run()
{
    const CipherSettings cipher = CipherSettings::fromFile(m_appDir + QStringLiteral("/etc/comm.conf"));
    if (!cipher.problem().isEmpty())
        qDebug() << "service center refuses every login:" << qPrintable(cipher.problem());
    const AccountStore accounts(m_appDir + QStringLiteral("/etc/accounts.json"));

    httplib::Server server;
    configure(server);
    registerRoutes(server, cipher, accounts);

    qDebug() << "service center listen on " << port;
    bool stopRequested = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopRequested = m_stopRequested;
        if (!stopRequested) {
            m_server = &server;
            m_running = true;
        }
    }
    if (stopRequested) {
        setState(State::Stopped);
        return;
    }
    // The library tells only that binding failed; why is left in errno by the failed call.
    errno = 0;
    const bool bound = bindWithBacklog(server, "0.0.0.0", port);
    const int bindError = errno;
    if (bound) {
        setState(State::Listening);
        server.listen_after_bind();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_server = nullptr;
        m_running = false;
    }
    m_finished.notify_all();
    if (bound) {
        setState(State::Stopped);
        return;
    }
    const QString reason = bindError != 0 ? QString::fromStdString(std::generic_category().message(bindError))
                                          : QStringLiteral("the port cannot be bound");
    qDebug() << "service center could not listen:" << qPrintable(reason);
    setState(State::Failed, reason);
}

void ServiceCenter::configure(httplib::Server& server)
{
    // Without it every reply after the first on a kept-alive connection waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    server.new_task_queue = [] { return new WorkerPool(baseWorkerThreads(), MaxWorkerThreads, RetireIdleWorkerAfter); };
    server.set_payload_max_length(MaxRequestBody);
    // This library version applies that limit to declared lengths only and would buffer a chunked body whole.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!request.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 411;
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
}

bool ServiceCenter::bindWithBacklog(httplib::Server& server, const std::string& host, int port)
{
    auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
    server.set_socket_options([listener](socket_t sock) {
        httplib::default_socket_options(sock);
        *listener = sock;
    });
    if (!server.bind_to_port(host, port))
        return false;
    // The library listens with a backlog of 5, so a burst of connections loses SYNs and each lost one costs its
    // client a second. Listening again raises it where the system allows that; Windows keeps the first backlog.
    ::listen(*listener, SOMAXCONN);
    return true;
}

void ServiceCenter::stop()
{
    if (!thread)
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopRequested = true;
        // The library ignores a stop that comes before its accept loop runs, so keep asking until listen returns.
        bool stopSent = false;
        while (m_running) {
            if (!stopSent && m_server->is_running()) {
                m_server->stop();
                stopSent = true;
            }
            m_finished.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    thread->join();
    thread.reset();
}

ServiceCenter::State ServiceCenter::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void ServiceCenter::setState(State::Kind kind, const QString& reason)
{
    State state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.kind = kind;
        m_state.reason = reason;
        state = m_state;
    }
    emit stateChanged(state);
}
