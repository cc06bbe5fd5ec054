/*
 * Runs HttpClient against RawServer, a loopback QTcpServer whose per-test `answer` lambda writes
 * raw response bytes, so each case controls the exact framing, encoding, redirects, proxy replies
 * and oversized heads the client must handle. RawServer splits each incoming stream into requests
 * by their Content-Length, records their heads and bodies, counts accepted connections and then
 * calls `answer`. ProxyFor and NoThreadStarts change process-wide state (the application proxy,
 * the default pthread attributes and failing thread starts) and restore it in their destructors,
 * so they must outlive the requests they affect. Every request uses the same kLimits.
 */
#include "kit/HttpClient.h"
#include "platform/ThreadPools.h"
#include "platform/network/SystemProxies.h"
#include "support/EndlessAnswer.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>
#include <pthread.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace {

// A server on 127.0.0.1 that hands each request head to `answer`, which
// writes whatever bytes the case needs.
class RawServer
{
public:
    // Called once for each complete request, after its head and body have been appended, with the
    // head minus its blank line; it must be set before the client connects, because calling an
    // empty std::function throws.
    std::function<void(QTcpSocket *, const QByteArray &head)> answer;
    // Each request appends one head and one body, so `heads` and `bodies` stay index-aligned and
    // tests can read the second-last pair as the request before a redirect.
    QList<QByteArray> heads;
    QList<QByteArray> bodies;
    // Counts accepted sockets; the tests compare it across requests to tell a reused kept
    // connection from a new one.
    int connections = 0;
    // Updated through the pointer passed to answerEndlessly, and reset by the test before each
    // case, so it measures one case's output.
    qint64 written = 0;

    RawServer()
    {
        // Port 0 lets the system pick a free port, which url() and port() read back from
        // serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        // Using m_server as the context object ties the connection to the server's lifetime, and
        // the while loop drains every pending socket, because one newConnection signal may cover
        // several.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                // A shared_ptr captured by copy keeps one accumulation buffer per socket alive
                // across readyRead calls, since a request can arrive in pieces or several can
                // arrive in one read.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // Loops so that pipelined requests in a single read are each handled, e.g. two
                    // complete heads in the buffer yield two `answer` calls.
                    for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                        // The leading \r\n keeps the match off the request line; static so the
                        // pattern is compiled once; case-insensitive because header names are.
                        static const QRegularExpression field("\r\ncontent-length: *(\\d+)",
                                                              QRegularExpression::CaseInsensitiveOption);
                        // Only the head (left(end)) is searched, so body bytes cannot match; with
                        // no such field captured() is empty and toLongLong() gives 0, so the
                        // request gets an empty body.
                        const qsizetype length = field.match(buffer->left(end)).captured(1).toLongLong();
                        // Waits for more bytes until the whole body is in, e.g. a head ending at
                        // 100 with length 7 needs at least 111 bytes.
                        if (buffer->size() < end + 4 + length)
                            break;
                        heads.append(buffer->left(end));
                        bodies.append(buffer->mid(end + 4, length));
                        // Drops the consumed request so the next loop pass starts at the following
                        // one.
                        buffer->remove(0, end + 4 + length);
                        // Called after the append so heads.last() is this request's head inside
                        // `answer`.
                        answer(socket, heads.last());
                    }
                });
            }
        });
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    quint16 port() const { return m_server.serverPort(); }

    void endless(QTcpSocket *socket, const QByteArray &prefix, const QByteArray &block)
    {
        // Passes `written` so the test can bound how many bytes were sent before the client gave
        // up.
        testsupport::answerEndlessly(socket, prefix, block, &written);
    }

private:
    QTcpServer m_server;
};

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // windowBits MAX_WBITS + 16 makes zlib write a gzip header and trailer instead of the zlib
    // wrapper, matching Content-Encoding: gzip.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer for the worst case, so the single deflate call with Z_FINISH
    // can finish in one pass.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the worst-case buffer down to the bytes actually produced.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray path(const QByteArray &head)
{
    // Takes the second space-separated token of the request line, e.g. "GET /a/new?q=1 HTTP/1.1"
    // gives "/a/new?q=1"; through a proxy it is an absolute URL, hence the endsWith checks below;
    // value() yields empty bytes instead of asserting when a part is absent.
    return head.split('\n').value(0).split(' ').value(1);
}

// The tests below rely on these limits being passed by 1 MiB of decoded body and by endless head
// data.
const HttpClient::Limits kLimits{64 * 1024, 30000, 180000};

// Sets the proxy for the test's requests and puts the system's back after.
struct ProxyFor {
    // Members are initialised before the constructor body runs, so both snapshots are taken before
    // the proxy is changed.
    bool system = QNetworkProxyFactory::usesSystemConfiguration();
    QNetworkProxy saved = QNetworkProxy::applicationProxy();
    explicit ProxyFor(quint16 port)
    {
        QNetworkProxy::setApplicationProxy({QNetworkProxy::HttpProxy, "127.0.0.1", port});
    }
    ~ProxyFor()
    {
        QNetworkProxy::setApplicationProxy(saved);
        // Restored after the proxy because setApplicationProxy also turns off the system
        // configuration.
        QNetworkProxyFactory::setUseSystemConfiguration(system);
    }
};

} // namespace

// The requests share one client and run in this order because connection counts accumulate: three
// keep-alive requests on one socket, a server close, then replacements.
TEST(HttpClient, ReadsEveryFramingDecodesGzipAndKeepsTheConnection)
{
    RawServer server;
    const QByteArray text(40000, 'k');
    server.answer = [&](QTcpSocket *s, const QByteArray &head) {
        const QByteArray p = path(head);
        // "/gone" answers like "/length" but is closed afterwards by the check below, so the
        // following request must open a new connection.
        if (p == "/length" || p == "/gone")
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        else if (p == "/chunked")
            s->write(
                "HTTP/1.1 404 No\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n");
        else if (p == "/gzip")
            s->write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                     + QByteArray::number(gzip(text).size()) + "\r\n\r\n" + gzip(text));
        else if (p == "/bomb")
            s->write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip(QByteArray(1 << 20, '0')));
        else
            s->write("HTTP/1.0 200 OK\r\n\r\nto the end");
        // For "/close" the HTTP/1.0 answer has no length, so its body ends only when the server
        // closes; for "/bomb" the close likewise ends an unframed compressed body.
        if (p == "/close" || p == "/gone" || p == "/bomb")
            s->disconnectFromHost();
    };
    HttpClient client;
    auto get = [&](const char *path) { return client.get(QUrl(server.url(path)), kLimits); };
    EXPECT_EQ(get("/length").body, "hello");
    const HttpClient::Response chunked = get("/chunked");
    EXPECT_EQ(chunked.status, 404);
    // The chunk extension ";x=y" and the trailer "T: 1" are not part of the body, and a 404 still
    // has its body read.
    EXPECT_EQ(chunked.body, "abcde");
    EXPECT_EQ(get("/gzip").body, text);
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(get("/close").body, "to the end");
    // "/close" still went over the kept connection, so the count stays 1 even though the server
    // then closes it.
    EXPECT_EQ(server.connections, 1);
    // The client offers gzip on its requests, which is why the server may send gzip bodies.
    EXPECT_TRUE(server.heads.last().contains("Accept-Encoding: gzip"));
    // A kept connection that the server closed is replaced.
    EXPECT_EQ(get("/gone").body, "hello");
    EXPECT_EQ(get("/length").body, "hello");
    // "/gone" opened connection 2 after "/close" ended the first, and closed it, so this request
    // needed a third.
    EXPECT_EQ(server.connections, 3);

    // A small compressed answer counts by what it decodes to.
    const HttpClient::Response bomb = get("/bomb");
    EXPECT_EQ(bomb.failure, HttpClient::Failure::BodyTooLong);
    // On this failure the partial body is dropped, not returned.
    EXPECT_TRUE(bomb.body.isEmpty());
}

TEST(HttpClient, FollowsRedirectsAndGoesThroughTheProxy)
{
    RawServer server;
    server.answer = [&](QTcpSocket *s, const QByteArray &head) {
        // Requests through the proxy for https arrive as CONNECT; refusing them with 403 makes the
        // tunnel fail.
        if (head.startsWith("CONNECT"))
            s->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        else if (path(head).endsWith("/old"))
            s->write("HTTP/1.1 302 Found\r\nLocation: new?q=1\r\nContent-Length: 3\r\n\r\nold");
        else
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    };
    HttpClient client;
    const HttpClient::Response moved = client.get(QUrl(server.url("/a/old")), kLimits);
    // The 302's own body "old" is discarded in favour of the redirect target's.
    EXPECT_EQ(moved.body, "new");
    EXPECT_EQ(path(server.heads.last()), "/a/new?q=1");

    // From here on every request goes through the server as an HTTP proxy until the guard is
    // destroyed at the end of the test; .invalid names never resolve, so any answer must have come
    // through the proxy.
    ProxyFor proxy(server.port());
    EXPECT_EQ(client.get(QUrl("http://service.invalid/a/old"), kLimits).body, "new");
    EXPECT_TRUE(
        server.heads.last().startsWith("GET http://service.invalid/a/new?q=1 HTTP/1.1\r\nHost: service.invalid\r\n"));
    const HttpClient::Response refused = client.get(QUrl("https://service.invalid/x"), kLimits);
    EXPECT_EQ(refused.failure, HttpClient::Failure::Transfer);
    // An https URL makes the client ask the proxy for a tunnel to port 443 first.
    EXPECT_TRUE(server.heads.last().startsWith("CONNECT service.invalid:443 HTTP/1.1\r\n"));
}

// A POST's body goes to the server; after a redirect it goes on as a GET
// without it, but as the same POST after a 307 or 308.
TEST(HttpClient, PostsItsBodyAndRedirectsIt)
{
    RawServer server;
    server.answer = [&](QTcpSocket *s, const QByteArray &head) {
        const QByteArray p = path(head);
        // p.mid(1) turns "/302" into the status code "302", and likewise for "/307".
        if (p == "/302" || p == "/307")
            s->write("HTTP/1.1 " + p.mid(1) + " Moved\r\nLocation: /to\r\nContent-Length: 0\r\n\r\n");
        else
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    };
    HttpClient client;
    HttpClient::Request post;
    post.method = "POST";
    post.contentType = "multipart/form-data; boundary=b";
    // The explicit length keeps the NUL, and the embedded blank-line sequence means the body can
    // only be framed by Content-Length, not by scanning.
    post.body = QByteArray("a\0\r\n\r\nb", 7);
    for (const char *from : {"/302", "/307"}) {
        SCOPED_TRACE(from);
        post.url = QUrl(server.url(from));
        const HttpClient::Response response = client.send(post, kLimits);
        EXPECT_EQ(response.body, "ok");
        EXPECT_EQ(response.url.path(), "/to");
        ASSERT_GE(server.heads.size(), 2);
        // The redirect produced two requests, so the second-last head is the original POST.
        const QByteArray first = server.heads[server.heads.size() - 2];
        EXPECT_TRUE(first.startsWith("POST " + QByteArray(from) + " HTTP/1.1\r\n"));
        EXPECT_TRUE(first.contains("\r\nContent-Type: multipart/form-data; boundary=b\r\n"));
        EXPECT_EQ(server.bodies[server.bodies.size() - 2], post.body);
        const bool same = QByteArray(from) == "/307";
        EXPECT_TRUE(server.heads.last().startsWith(same ? "POST /to " : "GET /to "));
        EXPECT_EQ(server.bodies.last(), same ? post.body : QByteArray());
    }
}

// Endless header lines, one endless line, an endless chunk-size line and a
// proxy that never ends its answer to CONNECT: each ends the request as soon
// as its limit passes, long before the deadline.
TEST(HttpClient, EndlessHeadsAreCutShort)
{
    RawServer server;
    QByteArray lines;
    // Each header line is 7 + 50 + 2 = 59 bytes, so a block is 59,000 bytes repeated without a
    // blank line.
    for (int i = 0; i < 1000; ++i)
        lines += "X-Pad: " + QByteArray(50, 'a') + "\r\n";
    // 64 KiB with no line break, so a single line grows without end.
    const QByteArray run(64 * 1024, 'x');
    const struct {
        const char *path;
        QByteArray prefix;
        QByteArray block;
    } cases[] = {{"/lines", "HTTP/1.1 200 OK\r\n", lines},
                 {"/line", "HTTP/1.1 200 OK\r\nX-Pad: ", run},
                 {"/chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", run},
                 {"/connect", "HTTP/1.1 200 Connection established\r\n", lines}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Reset so each case's byte count is measured on its own.
        server.written = 0;
        server.answer = [&](QTcpSocket *s, const QByteArray &) { server.endless(s, c.prefix, c.block); };
        // A fresh client per case, so no kept connection carries over from the previous case.
        HttpClient client;
        std::optional<ProxyFor> proxy;
        // Only this case goes through the proxy, and its https URL forces the CONNECT whose answer
        // never ends.
        if (QByteArray(c.path) == "/connect")
            proxy.emplace(server.port());
        const HttpClient::Response response =
            client.get(QUrl(proxy ? QStringLiteral("https://service.invalid/") : server.url(c.path)), kLimits);
        EXPECT_EQ(response.failure, HttpClient::Failure::HeadTooLong);
        // qint64(64) << 20 is 67,108,864 bytes: the client must stop reading well before the
        // server has sent 64 MiB.
        EXPECT_LT(server.written, qint64(64) << 20);
    }
}

namespace {

// No thread starts, ours nor Qt's own (a default stack no memory can hold),
// as under a spent limit on the user's processes.
struct NoThreadStarts {
    // Filled in the constructor and released in the destructor after being put back.
    pthread_attr_t saved;
    NoThreadStarts()
    {
        pthread_getattr_default_np(&saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 46);
        // The default attributes are copied by this call, so the local attribute object can be
        // destroyed right after.
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
        platform::failThreadStartsForTesting(true);
    }
    ~NoThreadStarts()
    {
        // Undone in reverse order of the constructor.
        platform::failThreadStartsForTesting(false);
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
    }
};

} // namespace

// The system's proxy (http_proxy here) is looked up on the asking thread
// while the lookup's thread can't be started, and on that thread once it
// can; the lookup names the direct connection after the proxies.
TEST(HttpClient, LooksUpTheSystemProxyWhenNoThreadStarts)
{
    RawServer proxy;
    // Answers every request with "ok", so a successful body proves the request went through this
    // proxy.
    proxy.answer = [](QTcpSocket *s, const QByteArray &) {
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    };
    // The setting and the factory put back however the test ends.
    const auto restored = qScopeGuard([saved = qgetenv("http_proxy"),
                                       system = QNetworkProxyFactory::usesSystemConfiguration()] {
        QNetworkProxyFactory::setUseSystemConfiguration(system);
        // qgetenv returns a null array for an unset variable, so isNull tells "was unset" apart
        // from "was set to empty".
        if (saved.isNull())
            qunsetenv("http_proxy");
        else
            qputenv("http_proxy", saved);
    });
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
    // Installed once, outside the loop, so both passes use the same lookup.
    platform::SystemProxies::install();
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads);
        // Held in an optional so thread starts fail only during the first pass; the guard is
        // destroyed at the end of that iteration.
        std::optional<NoThreadStarts> none;
        if (!threads)
            none.emplace();
        HttpClient client;
        EXPECT_EQ(client.get(QUrl("http://service.invalid/x"), kLimits).body, "ok");
        ASSERT_FALSE(proxy.heads.isEmpty());
        EXPECT_TRUE(proxy.heads.last().startsWith("GET http://service.invalid/x HTTP/1.1\r\n"));
    }
    // Queried directly after the loop, with threads working again, to check the order of the list
    // the lookup returns.
    const QList<QNetworkProxy> found =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl("http://a.invalid/")));
    EXPECT_GE(found.size(), 2);
    EXPECT_EQ(found.value(0), QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    EXPECT_EQ(found.value(found.size() - 1).type(), QNetworkProxy::NoProxy);
}
