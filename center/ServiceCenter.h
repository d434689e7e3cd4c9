#pragma once

#include "CipherSettings.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CenterServer;
class ServiceControl;

// The HTTP service center for remote clients. Created once by the main window and never stopped there:
// it serves from its own thread, and a few the server adds, for the life of the process.
class ServiceCenter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceCenter)

public:
    struct State {
        enum Kind { Stopped, Starting, Listening, Failed };
        Kind kind = Stopped;
        int port = 0;
        // Why it could not listen, in the system's words.
        QString reason;
    };

    // What etc/comm.conf says of the center.
    struct Settings {
        CipherSettings cipher;
        QString address = QStringLiteral("0.0.0.0"); // centerAddress
        // Set when centerAddress is not an IP address: whoever set it meant to keep the center off some interfaces,
        // so the center does not listen at all.
        QString addressProblem;

        static Settings fromDocument(const nlohmann::json& document, const QString& commConfPath);
    };

    // An empty appDir means the executable's folder; etc/accounts.json is read under it, and etc/comm.conf too
    // unless settings are given. control, when given, is what the API reaches the supervisor through; it must
    // outlive serving, so its owner calls stop() before it goes.
    explicit ServiceCenter(int port, const QString& appDir = QString(), ServiceControl* control = nullptr,
                           std::optional<Settings> settings = std::nullopt);
    ~ServiceCenter() override;

    // The most recently constructed instance still alive, or null.
    static ServiceCenter* instance();

    // Starts the server thread without waiting for it to listen; false only when already started.
    bool start();
    // The thread body: serves until the server stops, or returns at once when the port cannot be bound.
    void run();
    // Stops serving and joins the thread. The application never calls it; tests and the destructor do.
    void stop();
    State state() const;

signals:
    // Emitted on the thread that changed the state, so receivers on other threads get it queued.
    void stateChanged(const ServiceCenter::State& state);

private:
    void setState(State::Kind kind, const QString& reason = QString());

    std::unique_ptr<std::thread> thread;
    int port;
    QString m_appDir;
    ServiceControl* const m_control;
    const std::optional<Settings> m_settings;

    mutable std::mutex m_mutex;
    CenterServer* m_server = nullptr;
    bool m_stopRequested = false;
    State m_state;
};

Q_DECLARE_METATYPE(ServiceCenter::State)
