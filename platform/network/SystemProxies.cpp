#include "platform/network/SystemProxies.h"

#include "platform/ThreadPools.h"

#include <QThread>
#include <QUrl>

#include <proxy.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// libproxy is not thread-safe, and a PAC engine may mind which thread runs
// it: every lookup goes through here one at a time, on the lookup thread
// while it runs, else on the asking thread.
class Lookups
{
public:
    QList<QUrl> proxiesFor(const QUrl &url)
    {
        const QByteArray encoded = url.toEncoded();
        char **answer = nullptr;
        {
            std::lock_guard<std::mutex> serial(m_serial);
            if (startThread())
                answer = askThread(encoded.constData());
            else
                answer = lookUp(encoded.constData());
        }
        QList<QUrl> proxies;
        if (answer) {
            for (char **p = answer; *p; ++p)
                proxies.append(QUrl::fromEncoded(QByteArray(*p)));
            px_proxy_factory_free_proxies(answer);
        }
        return proxies;
    }

    // Ends the lookup thread at exit, after the lookup under way; a lookup
    // later than that is done by the asker.
    void stop()
    {
        std::lock_guard<std::mutex> serial(m_serial);
        m_stopped = true;
        if (!m_thread)
            return;
        {
            std::lock_guard<std::mutex> lock(m_handOff);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread->wait();
        m_thread.reset();
    }

private:
    class Thread : public QThread
    {
    public:
        explicit Thread(Lookups *owner)
            : m_owner(owner)
        {
            setObjectName(QStringLiteral("Kantelo proxy lookup"));
        }

    protected:
        void run() override { m_owner->serve(); }

    private:
        Lookups *m_owner;
    };

    // True when the lookup thread runs, started now if need be; one that
    // could not be started is tried again at the next lookup. The caller
    // holds m_serial.
    bool startThread()
    {
        if (m_thread)
            return true;
        if (m_stopped)
            return false;
        std::unique_ptr<QThread> thread = std::make_unique<Thread>(this);
        if (!platform::startThread(thread))
            return false;
        m_thread = std::move(thread);
        return true;
    }

    // The caller holds m_serial, so the thread is free for this request.
    char **askThread(const char *url)
    {
        std::unique_lock<std::mutex> lock(m_handOff);
        m_request = url;
        m_answered = false;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_answered; });
        return m_answer;
    }

    void serve()
    {
        std::unique_lock<std::mutex> lock(m_handOff);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_request; });
            if (m_quit)
                return;
            const char *url = m_request;
            m_request = nullptr;
            lock.unlock();
            char **answer = lookUp(url);
            lock.lock();
            m_answer = answer;
            m_answered = true;
            m_changed.notify_all();
        }
    }

    // The asker holds m_serial: one lookup at a time. Without a factory (it
    // could not be made) libproxy names no proxy, and the connection is
    // direct; making it is tried again next time.
    char **lookUp(const char *url)
    {
        if (!m_factory)
            m_factory = px_proxy_factory_new();
        return m_factory ? px_proxy_factory_get_proxies(m_factory, url) : nullptr;
    }

    std::mutex m_serial;
    pxProxyFactory *m_factory = nullptr;
    std::unique_ptr<QThread> m_thread;
    bool m_stopped = false;

    std::mutex m_handOff;
    std::condition_variable m_changed;
    const char *m_request = nullptr;
    char **m_answer = nullptr;
    bool m_answered = false;
    bool m_quit = false;
};

// Never destroyed, so a lookup during the program's end finds it; only its
// thread is ended then.
Lookups &lookups()
{
    static Lookups *const instance = new Lookups;
    static const struct StopAtExit {
        ~StopAtExit() { instance->stop(); }
    } stopAtExit;
    return *instance;
}

class Factory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        QList<QNetworkProxy> proxies = platform::SystemProxies::forQuery(query);
        // A server socket takes the first proxy that can listen, and none of
        // the system's can: the direct one must be there.
        proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
        return proxies;
    }
};

} // namespace

namespace platform::SystemProxies {

void install()
{
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory);
}

QList<QNetworkProxy> forQuery(const QNetworkProxyQuery &query)
{
    // libproxy answers for addresses; a socket's peer is asked about as a
    // made-up one, as Qt does, to learn of a SOCKS proxy.
    QUrl url;
    QNetworkProxy::Capabilities needed;
    switch (query.queryType()) {
    case QNetworkProxyQuery::UrlRequest:
        url = query.url();
        break;
    case QNetworkProxyQuery::TcpSocket:
    case QNetworkProxyQuery::UdpSocket: {
        const bool tcp = query.queryType() == QNetworkProxyQuery::TcpSocket;
        url.setScheme(tcp ? QStringLiteral("tcp") : QStringLiteral("udp"));
        url.setHost(query.peerHostName());
        url.setPort(query.peerPort());
        needed = tcp ? QNetworkProxy::TunnelingCapability : QNetworkProxy::UdpTunnelingCapability;
        break;
    }
    default:
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }

    QList<QNetworkProxy> proxies;
    bool direct = false;
    for (const QUrl &proxy : lookups().proxiesFor(url)) {
        const QString scheme = proxy.scheme();
        QNetworkProxy::ProxyType type;
        if (scheme == QLatin1String("http")) {
            type = QNetworkProxy::HttpProxy;
        } else if (scheme == QLatin1String("socks") || scheme == QLatin1String("socks5")) {
            type = QNetworkProxy::Socks5Proxy;
        } else if (scheme == QLatin1String("ftp")) {
            type = QNetworkProxy::FtpCachingProxy;
        } else if (scheme == QLatin1String("direct")) {
            type = QNetworkProxy::NoProxy;
            direct = true;
        } else {
            continue; // a kind Qt can't use, SOCKS 4 say
        }
        const QNetworkProxy made(type, proxy.host(QUrl::EncodeUnicode), quint16(proxy.port(0)),
                                 proxy.userName(QUrl::FullyDecoded), proxy.password(QUrl::FullyDecoded));
        if ((made.capabilities() & needed) == needed)
            proxies.append(made);
    }
    if (proxies.isEmpty() || !direct)
        proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return proxies;
}

} // namespace platform::SystemProxies
