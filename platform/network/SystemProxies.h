#pragma once

#include <QList>
#include <QNetworkProxy>

// The system's proxies (libproxy: the http_proxy, https_proxy and no_proxy
// environment, the desktop's settings, a PAC script) for the program's
// connections. Qt's own system lookup runs libproxy on a thread of its own
// and, when that one thread could not be started, hands libproxy a factory
// that was never made, which crashes every later lookup. Ours runs on a
// thread started as every thread of ours is, tries again to start it at the
// next lookup when it could not be, and looks up on the asking thread
// meanwhile, one lookup at a time either way.
namespace platform::SystemProxies {

// Makes the system's proxies the application's proxy factory, in place of
// Qt's own system lookup; done once at start, and again by whoever set
// another factory or proxy for a while.
void install();

// The proxies for `query` as Qt's system lookup gives them: the system's,
// each that can serve the query, then the direct connection as a fallback.
QList<QNetworkProxy> forQuery(const QNetworkProxyQuery &query);

} // namespace platform::SystemProxies
