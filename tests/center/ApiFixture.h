#pragma once

#include "AccountStore.h"
#include "LogSettings.h"
#include "LogWriter.h"
#include "ServiceCenter.h"
#include "ServiceControl.h"
#include "ServiceManage.h"

#include "FreePort.h"
#include "support/FileContent.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

// A real supervisor on a temporary application folder, its log files, the API's control and the service center
// on a free port, with one token in etc/accounts.json; services are played by the test child program.
class ApiFixture
{
public:
    ApiFixture() { QDir(m_dir.path()).mkpath(QStringLiteral("etc")); }
    ~ApiFixture() { stop(); }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString logsDir() const { return path(QStringLiteral("logs")); }

    static nlohmann::json service(const std::string& id, const std::string& name, const std::string& args)
    {
        return { { "args", args },       { "autorestart", false },
                 { "autostart", false }, { "bin", TENDWELL_CHILD_PATH },
                 { "encode", "UTF-8" },  { "id", id },
                 { "name", name } };
    }

    void writeServices(const std::vector<nlohmann::json>& services) const
    {
        nlohmann::json document;
        document["service"] = services;
        QVERIFY(writeFile(path(QStringLiteral("etc/service.conf")), QByteArray::fromStdString(document.dump(4))));
    }
    void writeCommConf(const nlohmann::json& members) const
    {
        QVERIFY(writeFile(path(QStringLiteral("etc/comm.conf")), QByteArray::fromStdString(members.dump(4))));
    }

    // Builds everything on what the folder holds; token is then the one the API accepts.
    void start()
    {
        QString error;
        token = AccountStore(path(QStringLiteral("etc/accounts.json")))
                    .createToken(QStringLiteral("tests"), &error)
                    .toStdString();
        QVERIFY2(!token.empty(), qPrintable(error));
        LogSettings settings;
        settings.dir = logsDir();
        settings.echoServiceOutput = false;
        files = std::make_unique<LogWriter>(settings.dir, settings.limits);
        manage = std::make_unique<ServiceManage>(m_dir.path());
        manage->setLogging(settings, files.get());
        QVERIFY(manage->loadConfig());
        control = std::make_unique<ServiceControl>(*manage, files.get());
        port = freePort();
        QVERIFY(port > 0);
        center = std::make_unique<ServiceCenter>(port, m_dir.path(), control.get());
        QVERIFY(center->start());
        QTRY_COMPARE(center->state().kind, ServiceCenter::State::Listening);
    }

    void stop()
    {
        if (center)
            center->stop();
        center.reset();
        // In the window's order: the supervisor's runners are joined before the control's connection to them goes.
        manage.reset();
        control.reset();
        files.reset();
    }

    httplib::Client client() const
    {
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(30, 0);
        return http;
    }
    httplib::Headers bearer(const std::string& value) const { return { { "Authorization", "Bearer " + value } }; }
    httplib::Headers authorized() const { return bearer(token); }

    // Sent from a thread of its own while this one serves its events: an action is carried out on this thread.
    httplib::Result request(const std::function<httplib::Result(httplib::Client&)>& send) const
    {
        auto reply = std::async(std::launch::async, [&] {
            httplib::Client http = client();
            return send(http);
        });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return reply.get();
    }
    httplib::Result get(const std::string& target) const
    {
        return request([&](httplib::Client& http) { return http.Get(target.c_str(), authorized()); });
    }
    httplib::Result post(const std::string& target) const
    {
        return request([&](httplib::Client& http) {
            return http.Post(target.c_str(), authorized(), std::string(), "text/plain");
        });
    }
    nlohmann::json getJson(const std::string& target) const
    {
        const httplib::Result result = get(target);
        if (!result || result->status != 200)
            return nullptr;
        return nlohmann::json::parse(result->body, nullptr, false);
    }
    // The API's object for one service, or null.
    nlohmann::json serviceObject(const std::string& id) const
    {
        const nlohmann::json list = getJson("/api/v1/services");
        if (!list.is_object())
            return nullptr;
        for (const nlohmann::json& object : list["services"]) {
            if (object["id"] == id)
                return object;
        }
        return nullptr;
    }
    // The program's pid, or -1 while none is known.
    qint64 pidOf(const std::string& id) const
    {
        const nlohmann::json object = serviceObject(id);
        return object.is_object() && object["pid"].is_number() ? object["pid"].get<qint64>() : -1;
    }
    std::string stateOf(const std::string& id) const
    {
        const nlohmann::json object = serviceObject(id);
        return object.is_object() ? object["state"].get<std::string>() : std::string();
    }

    std::string token;
    int port = 0;
    std::unique_ptr<LogWriter> files;
    std::unique_ptr<ServiceManage> manage;
    std::unique_ptr<ServiceControl> control;
    std::unique_ptr<ServiceCenter> center;

private:
    QTemporaryDir m_dir;
};
