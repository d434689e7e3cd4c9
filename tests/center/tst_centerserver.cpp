// The server driven by its caller over a socket pair, as the fuzz targets drive it: a connection made elsewhere is
// served as an accepted one, requests in any pieces, replies in order, and the end of the client's requests ends it.
#include "AccountStore.h"
#include "CenterServer.h"
#include "CipherSettings.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

class TestCenterServer final : public QObject
{
    Q_OBJECT

private slots:
    void aConnectionMadeElsewhereIsServed_data();
    void aConnectionMadeElsewhereIsServed();
};

void TestCenterServer::aConnectionMadeElsewhereIsServed_data()
{
    QTest::addColumn<int>("piece");
    // The two requests below come to 45 bytes, so 4096 offers them in a single write, while 1
    // takes at least 45 rounds and cuts through each request line and line end.
    QTest::newRow("whole") << 4096;
    QTest::newRow("a byte at a time") << 1;
}

void TestCenterServer::aConnectionMadeElsewhereIsServed()
{
    QFETCH(int, piece);
    QTemporaryDir dir;
    const CipherSettings cipher = CipherSettings::fromFile(dir.filePath(QStringLiteral("comm.conf")));
    const AccountStore accounts(dir.filePath(QStringLiteral("accounts.json")));
    CenterServer server(cipher, accounts, 4);
    int ends[2];
    // Client and server share this thread, so both ends are non-blocking: a read that waited for a
    // reply would keep server.poll() from ever producing it.
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    QVERIFY(!server.serve(ends[0]));
    const int client = ends[1];

    const std::string requests = "GET /appinfo HTTP/1.1\r\n\r\nGET /hi HTTP/1.1\r\n\r\n";
    std::string replies;
    std::size_t sent = 0;
    bool closed = false;
    QElapsedTimer clock;
    clock.start();
    while (!closed && clock.elapsed() < 10000) {
        if (sent < requests.size()) {
            const ssize_t wrote
                = ::write(client, requests.data() + sent, std::min(std::size_t(piece), requests.size() - sent));
            // A failed write, such as one on a full socket, counts as nothing sent, and the same
            // bytes are tried again in the next round.
            sent += wrote > 0 ? std::size_t(wrote) : 0;
            // Only the sending half is closed, so the server sees the end of the requests while
            // its replies can still be read.
            if (sent == requests.size())
                ::shutdown(client, SHUT_WR);
        }
        server.poll();
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(client, chunk, sizeof chunk)) > 0)
            replies.append(chunk, std::size_t(got));
        // The read loop stops on 0, the server's close, or on -1, which includes having nothing to
        // read yet; only 0 counts as closed.
        closed = got == 0;
    }
    ::close(client);
    QVERIFY(closed);
    const std::size_t first = replies.find("{\"code\":0,\"desc\":\"ok\",\"path\":\"\"}");
    const std::size_t second = replies.find("Hello World!");
    QVERIFY2(replies.compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0, replies.c_str());
    QVERIFY2(first != std::string::npos && second != std::string::npos && first < second, replies.c_str());
}

QTEST_GUILESS_MAIN(TestCenterServer)
#include "tst_centerserver.moc"
