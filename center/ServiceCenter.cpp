#include "ServiceCenter.h"

#include "AccountStore.h"
#include "CenterServer.h"
#include "CipherSettings.h"
#include "OpenFileLimit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <nlohmann/json.hpp>

#include <atomic>

namespace
{

std::atomic<ServiceCenter*> s_instance { nullptr };

ServiceCenter::Settings settingsFromFile(const QString& commConfPath)
{
    QFile file(commConfPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Missing (the defaults) or unreadable (every login refused): the cipher tells which.
        ServiceCenter::Settings settings;
        settings.cipher = CipherSettings::fromFile(commConfPath);
        return settings;
    }
    return ServiceCenter::Settings::fromDocument(nlohmann::json::parse(file.readAll().toStdString(), nullptr, false),
                                                 commConfPath);
}

} // namespace

// centerAddress, or all interfaces without one.
ServiceCenter::Settings ServiceCenter::Settings::fromDocument(const nlohmann::json& document,
                                                              const QString& commConfPath)
{
    Settings settings;
    settings.cipher = CipherSettings::fromDocument(document, commConfPath);
    const auto member = document.is_object() ? document.find("centerAddress") : document.end();
    if (!document.is_object() || member == document.end())
        return settings;
    boost::system::error_code error;
    if (member->is_string())
        boost::asio::ip::make_address(member->get<std::string>(), error);
    if (member->is_string() && !error)
        settings.address = QString::fromStdString(member->get<std::string>());
    else
        settings.addressProblem = QStringLiteral("centerAddress in %1 is not an IP address").arg(commConfPath);
    return settings;
}

ServiceCenter::ServiceCenter(int listenPort, const QString& appDir, ServiceControl* control,
                             std::optional<Settings> settings)
    : port(listenPort)
    , m_appDir(appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir)
    , m_control(control)
    , m_settings(std::move(settings))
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
    const Settings settings = m_settings ? *m_settings : settingsFromFile(m_appDir + QStringLiteral("/etc/comm.conf"));
    const CipherSettings& cipher = settings.cipher;
    if (!cipher.problem().isEmpty())
        qDebug() << "service center refuses every login:" << qPrintable(cipher.problem());
    const AccountStore accounts(m_appDir + QStringLiteral("/etc/accounts.json"));
    // Clients may hold many connections; the cap keeps enough descriptors for the services however many they hold.
    const std::size_t maxConnections = connectionCap(raiseOpenFileLimit());

    if (!settings.addressProblem.isEmpty()) {
        qDebug() << "service center could not listen:" << qPrintable(settings.addressProblem);
        setState(State::Failed, settings.addressProblem);
        return;
    }
    const boost::asio::ip::address address = boost::asio::ip::make_address(settings.address.toStdString());

    qDebug() << "service center listen on " << port;
    auto server = std::make_unique<CenterServer>(cipher, accounts, maxConnections, m_control);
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
    const boost::system::error_code error = server->listen({ address, static_cast<unsigned short>(port) });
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
