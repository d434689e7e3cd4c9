#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

// The HTTP service center for remote clients. Created once by the main window and never stopped there:
// it serves on its own thread for the life of the process.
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

    // An empty appDir means the executable's folder; etc/comm.conf and etc/accounts.json are read under it.
    explicit ServiceCenter(int port, const QString& appDir = QString());
    ~ServiceCenter() override;

    // The most recently constructed instance still alive, or null.
    static ServiceCenter* instance();

    // Starts the server thread without waiting for it to listen; false only when already started.
    bool start();
    // The thread body: serves until the server stops, or returns at once when the port cannot be bound.
    void run();
    // Applies the library settings the center serves with: socket options, limits and the worker pool.
    static void configure(httplib::Server& server);
    // The library's bind_to_port with a longer listen queue; serve with listen_after_bind.
    static bool bindWithBacklog(httplib::Server& server, const std::string& host, int port);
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

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    httplib::Server* m_server = nullptr;
    bool m_stopRequested = false;
    bool m_running = false;
    State m_state;
};

Q_DECLARE_METATYPE(ServiceCenter::State)
