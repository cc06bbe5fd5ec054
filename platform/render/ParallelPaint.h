#pragma once

#include <QPainterPath>
#include <QRect>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace platform {

// Paints one drawing on several threads at once, each thread painting a band
// of rows of the target picture. Every band paints on the whole picture, as
// one painter would, and a clip keeps it to its rows: Qt clips thin lines to
// the picture's edges and steps along them from there, and rounds positions
// by where the picture starts, so a band painting a window on its rows alone
// would come out otherwise at its edges. The band's rows are also the
// engine's own bounds (its system clip), so paths are scanned in the band
// only, which gives each row as scanning the whole would. The result is the
// very pixels one painter makes, whatever the number of bands.
class ParallelPaint
{
public:
    // `draw` gets a painter that stands for `target` (transform, clip,
    // opacity, composition mode, hints, pen and brush). It runs on several
    // threads at once: it may only read what it shares. `area` bounds in
    // device pixels what the drawing touches. Answers false, painting
    // nothing, when the target is not a plain picture in memory, carries a
    // clip that cannot be handed on exactly, or has what Qt works out from
    // the bounds of the clip, which are a band's own (edges not anti-aliased,
    // pictures not smoothed, a turning transform); the caller then paints as
    // usual. The drawing keeps to the same, draws no line wider than a
    // pixel with drawLine and no dashed line wider than a pixel (Qt skips
    // the dashes outside the engine's bounds and counts on from there with
    // other rounding). A picture drawn scaled under a clip the drawing (or,
    // in strips, the target) narrows row by row may round a level
    // otherwise at its edges: mouldings' sides are checked not to. On a
    // thread whose rows run serially (platform::SerialRowsScope) the bands
    // are painted one after the other on `target` itself, each too small for
    // Qt to share it out.
    using Draw = std::function<void(QPainter &painter)>;
    static bool paint(QPainter &target, const QRect &area, const Draw &draw);

    // On by default; off, paint() always declines (tests draw the one-painter
    // reference so).
    static void setEnabled(bool on);
    static bool isEnabled();

    // For tests: paint in this many bands (when the area has as many rows),
    // whatever the cores; 0 goes back to as many as the cores make worth it.
    static void setBandsForTesting(int bands);

    // When `path` is one axis-aligned rectangle, that rectangle.
    static std::optional<QRectF> rectangularClip(const QPainterPath &path);

    // Below this many pixels a drawing is not worth the threads.
    static constexpr long long kMinPixels = 1 << 18;

private:
    // On a thread that keeps its rows to itself: the drawing in strips of
    // rows, one after the other on `target`.
    static bool paintInStrips(QPainter &target, const QRect &region, const Draw &draw);
};

} // namespace platform
