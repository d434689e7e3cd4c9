// The service center from the bytes a client sends on one connection: the real session (its limits, pipelining,
// keep-alive, the six routes with their query and form values) and the API onto a real supervisor, whose services
// cannot start, over a socket pair. The first byte says how the rest arrives: whole below 0x80, else in pieces of
// that many bytes less 0x7f, the server running between them. "@TOKEN@" stands for a token the accounts file holds.
// Whatever comes, the server writes only whole, well-formed replies, closes after a refusal and writes nothing after
// a reply that closes, and either ends the connection or is left waiting for a timer.
#include "AccountStore.h"
#include "CenterServer.h"
#include "CipherSettings.h"
#include "ServiceControl.h"
#include "ServiceManage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

// Made once: the supervisor reads its folder, and the accounts file holds one token.
struct Environment {
    QTemporaryDir dir;
    std::unique_ptr<ServiceManage> manage;
    std::unique_ptr<ServiceControl> control;
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<CipherSettings> cipher;
    std::string token;

    Environment()
    {
        check(dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("etc")));
        QFile conf(dir.filePath(QStringLiteral("etc/service.conf")));
        check(conf.open(QIODevice::WriteOnly));
        // Programs that are not there: an action's start fails at once and starts nothing.
        conf.write(R"({"service":[
{"id":"{1f0c9a2e-0000-4000-8000-000000000001}","name":"web","bin":"/nonexistent/tendwell-fuzz","args":"",
 "encode":"UTF-8","autostart":false,"autorestart":false},
{"id":"{1f0c9a2e-0000-4000-8000-000000000002}","name":"示例 \"服务\"\n","bin":"/nonexistent/tendwell-fuzz",
 "args":"a b","encode":"GBK","autostart":false,"autorestart":true,"env":{"SECRET":"x"}}]})");
        conf.close();
        manage = std::make_unique<ServiceManage>(dir.path());
        check(manage->loadConfig());
        control = std::make_unique<ServiceControl>(*manage, nullptr);
        accounts = std::make_unique<AccountStore>(dir.filePath(QStringLiteral("etc/accounts.json")));
        QString error;
        token = accounts->createToken(QStringLiteral("fuzz"), &error).toStdString();
        check(!token.empty());
        cipher
            = std::make_unique<CipherSettings>(CipherSettings::fromFile(dir.filePath(QStringLiteral("etc/comm.conf"))));
    }
};

Environment* environment = nullptr;

std::string withToken(std::string_view input, const std::string& token)
{
    static constexpr std::string_view kMark = "@TOKEN@";
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = input.find(kMark, at)) != std::string_view::npos; at = found + kMark.size()) {
        out.append(input.substr(at, found - at));
        out += token;
    }
    out.append(input.substr(at));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Reply after reply: a status line, fields without a stray line end, then the body its Content-Length gives, or none
// (a reply to HEAD, or 100 Continue), or a body in chunks; a reply that closes without either runs to the end, as an
// event stream does. A reply that closes is the last.
// Each chunk a size in hex, its bytes and a line end, until the empty one that ends the body.
void skipChunks(std::string_view& out)
{
    for (;;) {
        const std::size_t sizeEnd = out.find("\r\n");
        check(sizeEnd != std::string_view::npos && sizeEnd > 0);
        const std::string sizeText(out.substr(0, sizeEnd));
        char* parsedEnd = nullptr;
        const unsigned long long size = std::strtoull(sizeText.c_str(), &parsedEnd, 16);
        check(parsedEnd == sizeText.c_str() + sizeText.size());
        out.remove_prefix(sizeEnd + 2);
        check(out.size() >= size + 2 && out.substr(size, 2) == "\r\n");
        out.remove_prefix(size + 2);
        if (size == 0)
            return;
    }
}

void checkReplies(std::string_view out)
{
    while (!out.empty()) {
        check(startsWith(out, "HTTP/1.1 ") && out.size() >= 13);
        for (std::size_t i = 9; i < 12; ++i)
            check(out[i] >= '0' && out[i] <= '9');
        check(out[12] == ' ');
        const std::size_t headEnd = out.find("\r\n\r\n");
        check(headEnd != std::string_view::npos);
        const std::string_view head = out.substr(0, headEnd + 2);
        std::size_t length = 0;
        bool hasLength = false;
        bool chunked = false;
        bool closes = false;
        bool stream = false;
        for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
            const std::size_t end = head.find("\r\n", line);
            const std::string_view field = head.substr(line, end - line);
            check(field.find_first_of("\r\n") == std::string_view::npos && field.find(": ") != std::string_view::npos);
            if (startsWith(field, "Content-Length: ")) {
                length = std::strtoull(std::string(field.substr(16)).c_str(), nullptr, 10);
                hasLength = true;
            }
            chunked = chunked || field == "Transfer-Encoding: chunked";
            closes = closes || field == "Connection: close";
            stream = stream || field == "Content-Type: text/event-stream";
            line = end + 2;
        }
        out.remove_prefix(headEnd + 4);
        if (stream)
            return;
        // A request refused outright is answered with an empty reply that closes, so that nothing sent after it is
        // taken for a request.
        const std::string_view status = head.substr(9, 3);
        if (length == 0
            && (status == "400" || status == "413" || status == "414" || status == "431" || status == "501"))
            check(closes);
        if (startsWith(head, "HTTP/1.1 100 "))
            continue;
        // A reply to HEAD has the fields of its chunks but none of them.
        if (chunked && !out.empty() && !startsWith(out, "HTTP/1.1 ")) {
            skipChunks(out);
            check(!closes || out.empty());
            continue;
        }
        if (!hasLength && !chunked && closes)
            return;
        // A reply to HEAD has no body; whatever follows is then the next reply.
        if (length <= out.size() && (out.size() == length || startsWith(out.substr(length), "HTTP/1.1 ")))
            out.remove_prefix(length);
        else
            check(out.empty() || startsWith(out, "HTTP/1.1 "));
        check(!closes || out.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(dropMessage);
    static QCoreApplication application(*argc, *argv);
    static Environment made;
    environment = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] < 0x80 ? std::size_t(-1) : std::size_t(data[0] - 0x7f);
    const std::string input
        = withToken(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), environment->token);

    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0);
    auto server
        = std::make_unique<CenterServer>(*environment->cipher, *environment->accounts, 8, environment->control.get());
    check(!server->serve(ends[0]));
    const int client = ends[1];

    std::string out;
    std::size_t sent = 0;
    bool shut = false;
    // Until the server closes, or nothing moves a few times over: then it waits for a timer (a login's or a
    // token's hold, a deadline), which this does not wait for.
    for (int still = 0; still < 3;) {
        bool moved = false;
        if (sent < input.size()) {
            const ssize_t wrote = ::write(client, input.data() + sent, std::min(piece, input.size() - sent));
            if (wrote > 0) {
                sent += std::size_t(wrote);
                moved = true;
            }
        } else if (!shut) {
            ::shutdown(client, SHUT_WR);
            shut = moved = true;
        }
        moved = server->poll() > 0 || moved;
        // An action is carried out on this thread, as the supervisor's thread carries it out.
        QCoreApplication::processEvents();
        char chunk[65536];
        ssize_t got;
        bool closed = false;
        while ((got = ::read(client, chunk, sizeof chunk)) > 0) {
            out.append(chunk, std::size_t(got));
            moved = true;
        }
        closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        if (closed)
            break;
        still = moved ? 0 : still + 1;
    }
    checkReplies(out);
    server.reset();
    ::close(client);
    return 0;
}
