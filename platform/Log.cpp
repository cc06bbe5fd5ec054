#include "platform/Log.h"

#include "platform/GlobalHook.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {
// Lines are written under the hook's lock, so they never interleave.
GlobalHook<void(const QString &)> &sinkHook()
{
    static GlobalHook<void(const QString &)> hook;
    return hook;
}
} // namespace

void logLine(const QString &line)
{
    sinkHook().withLocked([&line](const LogSink &sink) {
        if (sink) {
            sink(line);
            return;
        }
        const QByteArray bytes = visibleControls(diagnosticLine(line)).toLocal8Bit();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    });
}

QString diagnosticLine(const QString &line)
{
    if (line.startsWith(QLatin1String("ERROR: ")) || line.startsWith(QLatin1String("Warning: ")))
        return line;
    return QStringLiteral("Warning: ") + line;
}

QString visibleControls(const QString &text)
{
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f); };
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (isControl(c))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void setLogSink(LogSink sink)
{
    sinkHook().set(std::move(sink));
}

} // namespace platform
