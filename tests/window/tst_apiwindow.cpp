#include "WindowFixture.h"
#include "center/FreePort.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <future>

#include <sys/resource.h>

namespace
{

const QString Id = QStringLiteral("{c0000000-0000-4000-8000-000000000001}");

// Sent from a thread of its own while the window's thread serves its events, as an outside client would.
httplib::Result post(int port, const std::string& token, const std::string& target)
{
    auto reply = std::async(std::launch::async, [&] {
        httplib::Client http("127.0.0.1", port);
        return http.Post(target.c_str(), { { "Authorization", "Bearer " + token } }, std::string(), "text/plain");
    });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return reply.get();
}

httplib::Result get(int port, const std::string& token, const std::string& target)
{
    auto reply = std::async(std::launch::async, [&] {
        httplib::Client http("127.0.0.1", port);
        return http.Get(target.c_str(), { { "Authorization", "Bearer " + token } });
    });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return reply.get();
}

// The processor time this process has been given for the children it waited for, as the kernel counts it.
double childrenSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool logShows(QListWidget* log, const QString& text)
{
    for (int row = 0; row < log->count(); ++row) {
        if (log->item(row)->text().contains(text))
            return true;
    }
    return false;
}

} // namespace

// An action from outside looks in the window as a click on the row's switch does.
class TestApiWindow : public QObject
{
    Q_OBJECT

private slots:
    void actionsShowOnTheRow();
    void processorTimeIsTheKernelsEverywhere();
};

void TestApiWindow::actionsShowOnTheRow()
{
    WindowFixture f;
    f.writeServices({ WindowFixture::service(Id, QStringLiteral("api"), f.sleeperArgs(QStringLiteral("api"))) });
    const int port = freePort();
    const std::string token = f.openWithToken(port);
    QVERIFY(!token.empty());
    QTRY_VERIFY(f.center->state().kind == ServiceCenter::State::Listening);
    CAppItemWidget* row = f.row(0);
    QVERIFY(!row->isSwitchedOn());

    const std::string path = "/api/v1/services/" + Id.mid(1, Id.size() - 2).toStdString();
    const httplib::Result started = post(port, token, path + "/start");
    QVERIFY(started);
    QCOMPARE(started->status, 200);
    // Turned on before the answer, as a click turns it at once.
    QVERIFY(row->isSwitchedOn());
    QTRY_COMPARE(row->status().state, ServiceStatus::State::Running);
    QTRY_VERIFY(isAlive(f.pidOf(QStringLiteral("api"))));
    QTRY_VERIFY(logShows(f.log(), QStringLiteral("程序启动")));
    const pid_t first = f.pidOf(QStringLiteral("api"));

    QCOMPARE(post(port, token, path + "/restart")->status, 200);
    QVERIFY(row->isSwitchedOn());
    QTRY_VERIFY(!isAlive(first));
    QTRY_VERIFY(row->status().state == ServiceStatus::State::Running && row->status().pid != first
                && row->status().pid > 0);

    QCOMPARE(post(port, token, path + "/stop")->status, 200);
    QVERIFY(!row->isSwitchedOn());
    QTRY_COMPARE(row->status().state, ServiceStatus::State::Stopped);
    QTRY_VERIFY(logShows(f.log(), QStringLiteral("程序退出")));
    QVERIFY(!row->isSwitchedOn());
}

// A shell that runs gzip in a loop, whose time is all in children it waited for: the row, the list and the metrics
// show what the kernel gives the launcher's parent once the run has ended.
void TestApiWindow::processorTimeIsTheKernelsEverywhere()
{
    WindowFixture f;
    QByteArray data(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(24);
    for (char& byte : data)
        byte = char(generator.bounded(16));
    f.writeFile(QStringLiteral("data"), data);
    const QString script = f.path(QStringLiteral("loop.sh"));
    f.writeFile(
        QStringLiteral("loop.sh"),
        QStringLiteral("#!/bin/sh\ncd '%1' && while [ ! -e stop ]; do gzip -c < data > /dev/null; done\nexec %2 "
                       "--sleep -1\n")
            .arg(f.path(QString()), QStringLiteral(TENDWELL_CHILD_PATH))
            .toUtf8());
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    nlohmann::json service = WindowFixture::service(Id, QStringLiteral("gzip"), QString());
    service["bin"] = script.toStdString();
    f.writeServices({ service });
    const int port = freePort();
    const std::string token = f.openWithToken(port);
    QVERIFY(!token.empty());
    QTRY_VERIFY(f.center->state().kind == ServiceCenter::State::Listening);
    CAppItemWidget* row = f.row(0);

    const double before = childrenSeconds();
    const std::string path = "/api/v1/services/" + Id.mid(1, Id.size() - 2).toStdString();
    QCOMPARE(post(port, token, path + "/start")->status, 200);
    QTRY_COMPARE(row->status().state, ServiceStatus::State::Running);
    QTest::qWait(3000);
    f.writeFile(QStringLiteral("stop"), QByteArray());
    const qint64 program = row->status().pid;
    QTRY_COMPARE(::readFile(QStringLiteral("/proc/%1/comm").arg(program)), QByteArray("tendwell_child\n"));
    // Two passes of the sampler, a second apart, after the loop has ended.
    QTest::qWait(2500);
    const QString detail = row->findChild<QLabel*>(QStringLiteral("cpuLabel"))->toolTip();
    const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("CPU 时间 ([0-9.]+) 秒")).match(detail);
    QVERIFY2(shown.hasMatch(), qPrintable(detail));
    const double rowSeconds = shown.captured(1).toDouble();
    const nlohmann::json list = nlohmann::json::parse(get(port, token, "/api/v1/services")->body);
    const double listSeconds = list["services"][0]["cpuSeconds"].get<double>();
    const std::string metrics = get(port, token, "/metrics")->body;
    const std::string sample = "tendwell_service_cpu_seconds_total{id=\"" + Id.toStdString() + "\",name=\"gzip\"} ";
    const std::size_t at = metrics.find(sample);
    QVERIFY(at != std::string::npos);
    const double metricsSeconds = std::stod(metrics.substr(at + sample.size()));

    QCOMPARE(post(port, token, path + "/stop")->status, 200);
    QTRY_COMPARE(row->status().state, ServiceStatus::State::Stopped);
    const double kernel = childrenSeconds() - before;
    const QString figures = QStringLiteral("row %1 s, list %2 s, metrics %3 s, kernel %4 s")
                                .arg(rowSeconds)
                                .arg(listSeconds)
                                .arg(metricsSeconds)
                                .arg(kernel);
    QVERIFY2(kernel > 0.5, qPrintable(figures)); // a loaded machine gives the loop less than a core
    for (const double seconds : { rowSeconds, listSeconds, metricsSeconds })
        QVERIFY2(qAbs(seconds - kernel) <= kernel / 10, qPrintable(figures));
}

QTEST_MAIN(TestApiWindow)
#include "tst_apiwindow.moc"
