#include "ServiceCenter.h"

#include "AccountStore.h"
#include "CenterServer.h"
#include "CipherSettings.h"
#include "OpenFileLimit.h"

#include <QCoreApplication>
#include <QDebug>

#include <atomic>

namespace
{

std::atomic<ServiceCenter*> s_instance { nullptr };

} // namespace

ServiceCenter::ServiceCenter(int listenPort, const QString& appDir)
    : port(listenPort)
    , m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
{
    qRegisterMetaType<ServiceCenter::State>();
    m_state.port = listenPort;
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
    // Clients may hold many connections; the cap keeps enough descriptors for the services however many they hold.
    const std::size_t maxConnections = connectionCap(raiseOpenFileLimit());

    qDebug() << "service center listen on " << port;
    auto server = std::make_unique<CenterServer>(cipher, accounts, maxConnections);
    bool stopRequested = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopRequested = m_stopRequested;
        if (!stopRequested)
            m_server = server.get();
    }
    if (stopRequested) {
        setState(State::Stopped);
        return;
    }
    const boost::system::error_code error
        = server->listen({ boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port) });
    if (!error) {
        setState(State::Listening);
        server->run();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_server = nullptr;
    }
    server.reset();
    if (!error) {
        setState(State::Stopped);
        return;
    }
    const QString reason = QString::fromStdString(error.message());
    qDebug() << "service center could not listen:" << qPrintable(reason);
    setState(State::Failed, reason);
}

void ServiceCenter::stop()
{
    if (!thread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
        if (m_server)
            m_server->stop();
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
