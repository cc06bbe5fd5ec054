#pragma once

#include <QString>

#include <functional>

namespace platform {

// One diagnostic line ("ERROR: ...", "Warning: ..."), to stderr. Tests can
// capture lines with a sink.
void logLine(const QString &line);
// The line as stderr shows it: one that begins with neither "ERROR: " nor
// "Warning: " is a warning.
QString diagnosticLine(const QString &line);
// The text with each control character (C0, DEL, C1) written out as "\x1b":
// a line printed to a terminal from a photo's, a design's or a file's
// contents can't move its cursor, retitle it or colour it.
QString visibleControls(const QString &text);
using LogSink = std::function<void(const QString &)>;
void setLogSink(LogSink sink); // null restores stderr

} // namespace platform
