/*
 * Writes diagnostic lines and makes control characters in text visible. logLine passes each line,
 * under the hook's lock, to a sink when one is set. With no sink it adds the warning prefix,
 * escapes controls and writes the line to stderr, flushed. visibleControls for QString and
 * visibleControlsInto for raw UTF-8 share isShownEscaped and escapeOf, so both escape the same
 * characters the same way. The UTF-8 form writes only into the caller's buffer.
 */
#include "platform/Log.h"

#include "platform/GlobalHook.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
// Lines are written under the hook's lock, so they never interleave.
GlobalHook<void(const QString &)> &sinkHook()
{
    // A function-local static, built on first use, so a line logged while another static is being
    // constructed still finds it.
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
        // Only stderr gets the prefix and the escapes; a sink receives the line exactly as given.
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

namespace {

bool isShownEscaped(char32_t c)
{
    // Every code point here is at most 0xFFFF, so one UTF-16 unit, or a UTF-8 sequence of at most
    // three bytes, carries each, and a four-digit escape holds it.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f
           || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The escape of one such character, in ASCII; answers its length.
std::size_t escapeOf(char32_t c, char *out)
{
    static const char digits[] = "0123456789abcdef";
    if (c == '\t' || c == '\n' || c == '\r') {
        out[0] = '\\';
        out[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        return 2;
    }
    // Up to 0xff, two hex digits: 0x1b gives "\x1b" and 0x85 gives "\x85".
    if (c <= 0xff) {
        const char escape[4] = {'\\', 'x', digits[c >> 4], digits[c & 0xf]};
        std::memcpy(out, escape, sizeof escape);
        return sizeof escape;
    }
    const char escape[6] = {
        '\\', 'u', digits[(c >> 12) & 0xf], digits[(c >> 8) & 0xf], digits[(c >> 4) & 0xf], digits[c & 0xf]};
    std::memcpy(out, escape, sizeof escape);
    return sizeof escape;
}

} // namespace

QString visibleControls(const QString &text)
{
    const auto escaped = [](QChar c) { return isShownEscaped(c.unicode()); };
    // With nothing to escape, the text is returned as it is and no copy is built.
    if (std::none_of(text.begin(), text.end(), escaped))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (escaped(c)) {
            char escape[8];
            shown += QLatin1String(escape, qsizetype(escapeOf(c.unicode(), escape)));
        } else {
            shown += c;
        }
    }
    return shown;
}

std::size_t visibleControlsInto(const char *utf8, std::size_t size, char *out, std::size_t room)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8);
    // True only for a continuation byte inside the input, so a sequence cut off at the end is
    // never decoded past size.
    const auto follows = [&](std::size_t at) { return at < size && (bytes[at] & 0xc0) == 0x80; };
    std::size_t written = 0;
    for (std::size_t i = 0; i < size;) {
        // Only characters of one to three bytes are ever escaped; a byte
        // that begins none (not UTF-8) is no character.
        std::size_t length = 1;
        char32_t c = bytes[i];
        bool character = c < 0x80;
        // Leads from 0xc2 upward rule out overlong two-byte forms: bytes c2 85 give 0x85, written
        // as "\x85".
        if (c >= 0xc2 && c <= 0xdf && follows(i + 1)) {
            c = ((c & 0x1f) << 6) | (bytes[i + 1] & 0x3f);
            length = 2;
            character = true;
        } else if (c >= 0xe0 && c <= 0xef && follows(i + 1) && follows(i + 2)) {
            c = ((c & 0x0f) << 12) | ((bytes[i + 1] & 0x3f) << 6) | (bytes[i + 2] & 0x3f);
            length = 3;
            character = true;
        } else if (c >= 0xf0 && c <= 0xf4 && follows(i + 1) && follows(i + 2) && follows(i + 3)) {
            length = 4;
        }
        char escape[8];
        const bool escaped = character && isShownEscaped(c);
        const std::size_t need = escaped ? escapeOf(c, escape) : length;
        // A piece that won't fit stops the copy instead of being cut, so out never ends inside an
        // escape or a character.
        if (written + need > room)
            break;
        std::memcpy(out + written, escaped ? escape : utf8 + i, need);
        written += need;
        i += length;
    }
    return written;
}

void setLogSink(LogSink sink)
{
    sinkHook().set(std::move(sink));
}

} // namespace platform
