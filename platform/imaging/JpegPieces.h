#pragma once

// The JPEG decoder's piecewise decoding of a picture with restart markers.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <atomic>
#include <optional>
#include <vector>

namespace platform::jpegdetail {

// --- a picture with restart markers, in pieces on several threads ---
//
// Cameras (and our own writer) put a restart marker after every row of
// blocks or so. The coding starts afresh at each one, so a run of intervals
// decodes on its own: a piece is the picture's header, with the height of
// its rows, and its intervals, their markers numbered from zero. Each piece
// also decodes one interval past each of its ends and drops those rows: the
// colour of a row is smoothed with the rows around it, and at the edge of a
// picture the decoder has none.

struct ScanLayout {
    int width = 0;
    int height = 0;
    int rowsPerInterval = 0; // pixel rows at full size
    qsizetype heightAt = 0; // the frame header's height field
    qsizetype dataStart = 0; // just past the scan header
    std::vector<qsizetype> intervalStart; // where each interval's coded data begins
    std::vector<qsizetype> intervalEnd; // and ends (its marker or the end of the picture)
};

struct Piece {
    int firstInterval = 0; // decoded, including the interval before the kept ones
    int endInterval = 0;
    int keepFrom = 0; // output rows of the whole picture
    int keepTo = 0;
};

// Pictures of fewer pixels are not worth cutting into pieces.
constexpr qint64 kPiecePixels = 1 << 20;
constexpr int kMinIntervalsPerPiece = 4;
// Pictures decoded in pieces so far (JpegDecoder::piecewiseDecodes).
inline std::atomic<int> g_piecewise{0};

// The layout of a baseline picture of one interleaved scan whose restart
// intervals are whole rows of blocks; nothing when it is otherwise.
std::optional<ScanLayout> scanLayout(const QByteArray &data);

// Decodes one piece into its rows of `out`; false on any trouble.
bool decodePiece(const QByteArray &data, const QByteArray &header, const ScanLayout &layout, unsigned eighths,
                 const Piece &piece, QImage *out, std::vector<uchar> &scratch);

// The header with the height of the rows a piece decodes.
QByteArray pieceHeader(const QByteArray &data, const ScanLayout &layout, const Piece &piece);

// The picture decoded in pieces on the pool's threads; null when it is not
// laid out for that, or anything in it is not as expected (the caller then
// decodes it in one go, and reports what is wrong).
QImage decodeInPieces(const QByteArray &data, QSize atLeast);

} // namespace platform::jpegdetail
