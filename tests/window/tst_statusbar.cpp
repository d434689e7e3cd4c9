#include "WindowFixture.h"

#include "center/FreePort.h"
#include "support/LogCapture.h"

#include <QLabel>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const QString kCipherWarning = QStringLiteral("警告：登录密码使用内置默认密钥加密");
const QString kCipherLogLine
    = QStringLiteral("login passwords are enciphered with the built-in cipherKey and cipherIv, "
                     "which every client has: set your own in etc/comm.conf");

// A port on all IPv4 interfaces that this process listens on, so that nobody else can bind it.
class TakenPort final
{
public:
    TakenPort()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 4) == 0
            && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~TakenPort() { close(m_fd); }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;

    int port() const { return m_port; }

private:
    const int m_fd = socket(AF_INET, SOCK_STREAM, 0);
    int m_port = 0;
};

QColor shownColour(QLabel* label)
{
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

} // namespace

class TestStatusBar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void centerStateShowsTheOutcome_data();
    void centerStateShowsTheOutcome();
    void centerStateFollowsAStop();
    void windowWithoutCenterShowsNoCenterState();
    void descStaysThroughStatusTips_data();
    void descStaysThroughStatusTips();
    void builtInCipherIsWarnedOf_data();
    void builtInCipherIsWarnedOf();

private:
    QStatusBar* bar() const { return m_fixture->window->findChild<QStatusBar*>(QStringLiteral("statusBar")); }
    QLabel* label(const char* name) const { return bar()->findChild<QLabel*>(QString::fromLatin1(name)); }

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<WindowFixture> m_fixture;
};

void TestStatusBar::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
}

void TestStatusBar::init()
{
    LogCapture::clear();
    m_fixture = std::make_unique<WindowFixture>();
    m_fixture->writeServices({});
}

void TestStatusBar::cleanup()
{
    m_fixture.reset();
}

void TestStatusBar::centerStateShowsTheOutcome_data()
{
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");

    QTest::newRow("free port") << false << QStringLiteral("服务中心已在端口 %1 监听") << false;
    QTest::newRow("port taken") << true << QStringLiteral("服务中心无法在端口 %1 监听：Address already in use") << true;
}

void TestStatusBar::centerStateShowsTheOutcome()
{
    QFETCH(bool, taken);
    QFETCH(QString, text);
    QFETCH(bool, red);

    const TakenPort occupier;
    const int port = taken ? occupier.port() : freePort();
    QVERIFY(port > 0);
    m_fixture->open(port);
    QLabel* state = label("centerStateLabel");
    QVERIFY(state);
    QTRY_COMPARE(state->text(), text.arg(port));
    QVERIFY(state->isVisible());
    QCOMPARE(shownColour(state) == QColor(Qt::red), red);
    // Whole, reason and all, beside the warning of the built-in cipher.
    QVERIFY(label("cipherWarningLabel")->isVisible());
    QTRY_VERIFY2(state->width() >= state->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(state->width()).arg(state->sizeHint().width())));
}

void TestStatusBar::centerStateFollowsAStop()
{
    const int port = freePort();
    m_fixture->open(port);
    QLabel* state = label("centerStateLabel");
    QVERIFY(state);
    QTRY_COMPARE(state->text(), QStringLiteral("服务中心已在端口 %1 监听").arg(port));
    m_fixture->center->stop();
    QTRY_COMPARE(state->text(), QStringLiteral("服务中心已停止，端口 %1").arg(port));
    QCOMPARE(shownColour(state), QColor(Qt::red));
}

void TestStatusBar::windowWithoutCenterShowsNoCenterState()
{
    m_fixture->open();
    QVERIFY(!label("centerStateLabel"));
    QVERIFY(!label("cipherWarningLabel"));
    QCOMPARE(LogCapture::count(kCipherLogLine), 0);
}

void TestStatusBar::descStaysThroughStatusTips_data()
{
    QTest::addColumn<bool>("tipEvent");
    QTest::newRow("status tip event") << true;
    QTest::newRow("message, then cleared") << false;
}

void TestStatusBar::descStaysThroughStatusTips()
{
    QFETCH(bool, tipEvent);
    m_fixture->writeFile(QStringLiteral("etc/comm.conf"), R"({"desc": "本机服务在此守护"})");
    Hostdesk& window = m_fixture->open();
    QLabel* desc = label("descLabel");
    QVERIFY(desc);
    QCOMPARE(desc->text(), QStringLiteral("本机服务在此守护"));
    QCOMPARE(shownColour(desc), QColor(QStringLiteral("green")));

    const QString tip = QStringLiteral("退出程序");
    if (tipEvent) {
        QStatusTipEvent event(tip);
        QApplication::sendEvent(&window, &event);
    } else {
        bar()->showMessage(tip);
    }
    QCOMPARE(bar()->currentMessage(), tip);
    QVERIFY(desc->isVisible());
    if (tipEvent) {
        QStatusTipEvent event { QString() };
        QApplication::sendEvent(&window, &event);
    } else {
        bar()->clearMessage();
    }
    QCOMPARE(bar()->currentMessage(), QString());
    QVERIFY(desc->isVisible());
    QCOMPARE(desc->text(), QStringLiteral("本机服务在此守护"));
    QCOMPARE(shownColour(desc), QColor(QStringLiteral("green")));
}

void TestStatusBar::builtInCipherIsWarnedOf_data()
{
    QTest::addColumn<QByteArray>("commConf");
    QTest::addColumn<bool>("warned");

    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("no cipher members") << QByteArray(R"({"title": "t"})") << true;
    QTest::newRow("key only") << QByteArray(R"({"cipherKey": "0123456789abcdef"})") << true;
    QTest::newRow("vector only") << QByteArray(R"({"cipherIv": "fedcba9876543210"})") << true;
    QTest::newRow("both set") << QByteArray(R"({"cipherKey": "0123456789abcdef", "cipherIv": "fedcba9876543210"})")
                              << false;
    QTest::newRow("both set to the built-in values")
        << QByteArray(R"({"cipherKey": "Vq7mZt3RbW9xLp2d", "cipherIv": "Tw8kP2xQm5Rv9Lc3"})") << true;
}

void TestStatusBar::builtInCipherIsWarnedOf()
{
    QFETCH(QByteArray, commConf);
    QFETCH(bool, warned);

    if (!commConf.isEmpty())
        m_fixture->writeFile(QStringLiteral("etc/comm.conf"), commConf);
    const int port = freePort();
    m_fixture->open(port);
    QLabel* warning = label("cipherWarningLabel");
    QCOMPARE(LogCapture::count(kCipherLogLine), warned ? 1 : 0);
    if (!warned) {
        QVERIFY(!warning);
        return;
    }
    QVERIFY(warning);
    QVERIFY(warning->isVisible());
    QCOMPARE(warning->text(), kCipherWarning);
    QVERIFY2(warning->toolTip().contains(QStringLiteral("请在 etc/comm.conf 中设置 cipherKey 和 cipherIv")),
             qPrintable(warning->toolTip()));
    QCOMPARE(shownColour(warning), QColor(Qt::red));
    // Beside the center's state, not instead of it.
    QTRY_COMPARE(label("centerStateLabel")->text(), QStringLiteral("服务中心已在端口 %1 监听").arg(port));
}

QTEST_MAIN(TestStatusBar)
#include "tst_statusbar.moc"
