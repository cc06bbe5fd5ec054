#pragma once

#include <QString>

#include <cstddef>
#include <functional>

namespace platform {

// One diagnostic line ("ERROR: ...", "Warning: ..."), to stderr. Tests can
// capture lines with a sink.
void logLine(const QString &line);
// The line as stderr shows it: one that begins with neither "ERROR: " nor
// "Warning: " is a warning.
QString diagnosticLine(const QString &line);
// The text as it is, but for its control characters written out: tab, line
// feed and carriage return as "\t", "\n" and "\r", the others (C0, DEL, C1)
// as "\x1b", and the marks, embeddings, overrides and isolates that turn the
// direction of text, and the line and paragraph separators, as "\u202e". A
// line printed to a terminal from a photo's, a design's or a file's contents
// then can't move its cursor, retitle it, colour it, break it or show it
// reversed, and a name's own spaces show as they are.
QString visibleControls(const QString &text);
// The same for UTF-8 bytes, written into `out` with no memory of its own (for
// a signal's handler); bytes that are not UTF-8 are copied as they are. Stops
// before an escape or character that would not fit; answers the bytes written.
std::size_t visibleControlsInto(const char *utf8, std::size_t size, char *out, std::size_t room);
using LogSink = std::function<void(const QString &)>;
void setLogSink(LogSink sink); // null restores stderr

} // namespace platform
