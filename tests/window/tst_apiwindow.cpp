#include "AccountStore.h"
#include "WindowFixture.h"
#include "center/FreePort.h"

#include <httplib.h>

#include <QCoreApplication>

#include <future>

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
};

void TestApiWindow::actionsShowOnTheRow()
{
    WindowFixture f;
    f.writeServices({ WindowFixture::service(Id, QStringLiteral("api"), f.sleeperArgs(QStringLiteral("api"))) });
    QString error;
    const std::string token = AccountStore(f.path(QStringLiteral("etc/accounts.json")))
                                  .createToken(QStringLiteral("window"), &error)
                                  .toStdString();
    QVERIFY(!token.empty());
    const int port = freePort();
    f.open(port);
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

QTEST_MAIN(TestApiWindow)
#include "tst_apiwindow.moc"
