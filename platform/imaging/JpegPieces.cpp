/*
 * Decodes a large baseline JPEG on several threads by cutting its coded data at restart markers.
 * scanLayout finds the frame, the restart interval and where each interval begins and ends.
 * decodeInPieces plans one piece of whole intervals per pool thread, and decodePiece decodes each
 * piece with libjpeg from a copy of the header whose height pieceHeader rewrites. Each piece
 * decodes an interval beyond each end of its own rows, sending those rows to a scratch row, and
 * writes only its own rows into the one shared image. Any failing piece makes the result a null
 * image.
 */
#include "platform/imaging/JpegPieces.h"

#include "platform/ThreadPools.h"
#include "platform/imaging/ImageBuffer.h"
#include "platform/imaging/JpegDecoderPrivate.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/ParallelRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include <jpeglib.h>

namespace platform::jpegdetail {

std::optional<ScanLayout> scanLayout(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype size = data.size();
    ScanLayout layout;
    int components = 0;
    int hMax = 1, vMax = 1;
    bool oneByOne = true;
    int restartInterval = 0;
    bool usable = false;
    JpegMarkers::walk(data, [&](const JpegMarkers::Segment &segment) {
        const uchar marker = segment.marker;
        const qsizetype pos = segment.at;
        const qsizetype length = segment.length;
        const qsizetype end = segment.end();
        // A segment with an impossible length, or one the data cuts short, stops the walk and
        // leaves usable false.
        if (length < 2 || end > size)
            return false;
        // Only one baseline (C0) or extended Huffman (C1) frame is taken, with 1 or 3 components
        // and a length exactly matching them.
        if (marker == 0xc0 || marker == 0xc1) {
            if (components || length < 8)
                return false;
            // heightAt lets pieceHeader write each piece's height into a copy of the header.
            layout.heightAt = pos + 5;
            layout.height = (p[pos + 5] << 8) | p[pos + 6];
            layout.width = (p[pos + 7] << 8) | p[pos + 8];
            components = p[pos + 9];
            if ((components != 1 && components != 3) || length != 8 + 3 * components)
                return false;
            for (int c = 0; c < components; ++c) {
                const int h = p[pos + 11 + 3 * c] >> 4, v = p[pos + 11 + 3 * c] & 15;
                if (h < 1 || v < 1 || h > 4 || v > 4)
                    return false;
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
                oneByOne = oneByOne && h == 1 && v == 1;
            }
        } else if (segment.isFrame() || marker == 0xdc) {
            return false; // progressive, lossless, arithmetic coding, a height given later
        } else if (marker == 0xdd) {
            if (length != 4)
                return false;
            restartInterval = (p[pos + 4] << 8) | p[pos + 5];
        } else if (marker == 0xda) {
            // The scan must name every component, so this one interleaved scan codes the whole
            // picture.
            if (!components || length < 3 || p[pos + 4] != components)
                return false;
            layout.dataStart = end;
            usable = true;
            return false;
        } else if (marker < 0xc0 || marker == 0xd8 || marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd7)) {
            return false;
        }
        return true;
    });
    if (!usable)
        return std::nullopt;
    // A greyscale scan is not interleaved, so its unit is one 8x8 block; that matches the rows per
    // interval only with 1x1 sampling.
    if (layout.width <= 0 || layout.height <= 0 || restartInterval <= 0 || (components == 1 && !oneByOne))
        return std::nullopt;
    const int blockWidth = components == 1 ? 8 : 8 * hMax;
    const int blockHeight = components == 1 ? 8 : 8 * vMax;
    const qint64 perRow = (layout.width + blockWidth - 1) / blockWidth;
    const qint64 blockRows = (layout.height + blockHeight - 1) / blockHeight;
    // Each interval must span whole rows of MCUs so it starts at a picture row. For example, 4000
    // wide with 2x2 sampling gives 250 MCUs a row, and an interval of 500 gives 2 MCU rows, that
    // is 32 pixel rows.
    if (restartInterval % perRow != 0)
        return std::nullopt;
    layout.rowsPerInterval = int(restartInterval / perRow) * blockHeight;
    // For example, a height of 3000 gives 188 MCU rows, 47000 MCUs, so 94 intervals of 500.
    const qint64 intervals = (perRow * blockRows + restartInterval - 1) / restartInterval;

    // The markers between intervals, numbered 0 to 7 in turn, up to the end of the picture.
    layout.intervalStart.reserve(size_t(intervals));
    layout.intervalEnd.reserve(size_t(intervals));
    layout.intervalStart.push_back(layout.dataStart);
    qsizetype pos = layout.dataStart;
    for (;;) {
        const void *found = std::memchr(p + pos, 0xff, size_t(size - pos));
        if (!found)
            return std::nullopt;
        pos = static_cast<const uchar *>(found) - p;
        qsizetype next = pos + 1;
        // FF FF is fill: the marker byte is the first one after the run of FFs.
        while (next < size && p[next] == 0xff)
            ++next;
        if (next >= size)
            return std::nullopt;
        const uchar marker = p[next];
        // FF 00 is a stuffed data byte inside the coded data.
        if (marker == 0) {
            pos = next + 1;
            continue;
        }
        if (marker == 0xd9) {
            layout.intervalEnd.push_back(pos);
            break;
        }
        const qsizetype count = qsizetype(layout.intervalEnd.size());
        // Each restart marker must be RSTn with n the number of intervals ended so far mod 8, and
        // it must start an interval below the reckoned count; anything else means no layout.
        if (marker < 0xd0 || marker > 0xd7 || marker - 0xd0 != (count & 7) || count + 1 >= intervals)
            return std::nullopt;
        layout.intervalEnd.push_back(pos);
        layout.intervalStart.push_back(next + 1);
        pos = next + 1;
    }
    // The end of the picture must come after exactly the reckoned number of intervals.
    if (qsizetype(layout.intervalStart.size()) != intervals)
        return std::nullopt;
    return layout;
}

namespace {

// Serves a piece to the decoder: the header, then the intervals with their
// markers renumbered, then the end of the picture; never a copy of the data.
struct PieceSource {
    // First member, so cinfo->src can be cast back to the whole PieceSource.
    jpeg_source_mgr pub;
    // Pointers into the data, the piece's header and the constant marker arrays; all must outlive
    // the decode.
    std::vector<std::pair<const uchar *, size_t>> chunks;
    size_t next = 0;
    // Set once libjpeg asks past the last chunk, which fails the piece.
    bool ranOut = false;
};

// A piece's markers are renumbered from RST0 because libjpeg expects the first restart after a
// scan header to be RST0 and each next one in turn.
const uchar kRestartMarkers[8][2] = {{0xff, 0xd0}, {0xff, 0xd1}, {0xff, 0xd2}, {0xff, 0xd3},
                                     {0xff, 0xd4}, {0xff, 0xd5}, {0xff, 0xd6}, {0xff, 0xd7}};
const uchar kEndOfPicture[2] = {0xff, 0xd9};

void pieceInit(j_decompress_ptr) {}

// Hands libjpeg the next chunk whole each time its buffer is empty.
boolean pieceFill(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<PieceSource *>(cinfo->src);
    if (src->next < src->chunks.size()) {
        src->pub.next_input_byte = src->chunks[src->next].first;
        src->pub.bytes_in_buffer = src->chunks[src->next].second;
        ++src->next;
        return TRUE;
    }
    // Past the end: the piece is not what its header said.
    src->ranOut = true;
    // Keeps feeding an end marker so libjpeg finishes without more input, while ranOut marks the
    // piece as failed.
    src->pub.next_input_byte = kEndOfPicture;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void pieceSkip(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<PieceSource *>(cinfo->src);
    // Skips across chunk boundaries by fetching further chunks; past the last chunk, the end
    // marker pieceFill gives is what gets consumed.
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        pieceFill(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= size_t(count);
    }
}

void pieceTerm(j_decompress_ptr) {}

void onPieceMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are warnings and fail the piece; trace messages are dropped, and nothing is
    // printed.
    if (level < 0)
        reinterpret_cast<ErrorManager *>(cinfo->err)->truncated = true; // any warning: not trusted
}
} // namespace

bool decodePiece(const QByteArray &data, const QByteArray &header, const ScanLayout &layout, unsigned eighths,
                 const Piece &piece, QImage *out, std::vector<uchar> &scratch)
{
    PieceSource src{};
    src.pub.init_source = pieceInit;
    src.pub.fill_input_buffer = pieceFill;
    src.pub.skip_input_data = pieceSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = pieceTerm;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    // The header, then each interval's data with a marker before every interval but the first,
    // then the end marker.
    src.chunks.reserve(size_t(2 * (piece.endInterval - piece.firstInterval) + 2));
    src.chunks.push_back({reinterpret_cast<const uchar *>(header.constData()), size_t(header.size())});
    for (int i = piece.firstInterval; i < piece.endInterval; ++i) {
        if (i > piece.firstInterval)
            src.chunks.push_back({kRestartMarkers[(i - piece.firstInterval - 1) & 7], 2});
        const qsizetype from = layout.intervalStart[size_t(i)];
        src.chunks.push_back({p + from, size_t(layout.intervalEnd[size_t(i)] - from)});
    }
    src.chunks.push_back({kEndOfPicture, 2});

    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onPieceMessage;
    // Any libjpeg error longjmps here through onError, and the piece fails.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.src = &src.pub;
    // The header now gives the piece's height, so libjpeg expects exactly its intervals.
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // BGRA bytes on little-endian and ARGB on big-endian are both a 32-bit 0xAARRGGBB pixel in
    // memory.
    cinfo.out_color_space = JCS_EXT_BGRA;
#else
    cinfo.out_color_space = JCS_EXT_ARGB;
#endif
    jpeg_start_decompress(&cinfo);
    // For example, 32 rows an interval at 4 eighths gives 16. rowsPerInterval is a multiple of 8,
    // so this is exact.
    const int rowsPerInterval = layout.rowsPerInterval * int(eighths) / 8;
    const int top = piece.firstInterval * rowsPerInterval;
    // The decoded width must match the image, and the height must match the piece's rows, cut at
    // the picture's bottom for the last piece.
    if (int(cinfo.output_width) != out->width() || int(cinfo.output_height) != std::min(out->height() - top,
                                                                                      (piece.endInterval - piece.firstInterval) * rowsPerInterval)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    scratch.resize(size_t(out->width()) * 4);
    uchar *bits = out->bits();
    const qsizetype bpl = out->bytesPerLine();
    // Up to 16 rows are passed to libjpeg per call.
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        const int first = top + int(cinfo.output_scanline);
        const int count = std::min<int>(16, int(cinfo.output_height - cinfo.output_scanline));
        for (int i = 0; i < count; ++i) {
            const int y = first + i;
            // Rows outside keepFrom to keepTo go into the scratch row and are overwritten, so
            // overlapping pieces never write the same image row.
            rows[i] = y >= piece.keepFrom && y < piece.keepTo ? bits + bpl * qsizetype(y) : scratch.data();
        }
        // A call that gives no rows ends the loop, and the check below then finds the piece short.
        if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count)) == 0)
            break;
    }
    const bool whole = !err.truncated && !src.ranOut && cinfo.output_scanline == cinfo.output_height;
    // jpeg_finish_decompress runs only once every row is read, since libjpeg raises an error when
    // asked to finish early.
    if (whole)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return whole && !err.truncated && !src.ranOut;
}

QByteArray pieceHeader(const QByteArray &data, const ScanLayout &layout, const Piece &piece)
{
    // For example, 94 intervals of 32 rows in a picture 3000 high: a last piece from interval 90
    // gets 3000 - 2880 = 120 rows, and any other piece gets its intervals times 32.
    QByteArray header = data.left(layout.dataStart);
    const int intervals = int(layout.intervalStart.size());
    const int rows = piece.endInterval == intervals ? layout.height - piece.firstInterval * layout.rowsPerInterval
                                                    : (piece.endInterval - piece.firstInterval) * layout.rowsPerInterval;
    header[layout.heightAt] = char((rows >> 8) & 0xff);
    header[layout.heightAt + 1] = char(rows & 0xff);
    return header;
}
QImage decodeInPieces(const QByteArray &data, QSize atLeast)
{
    // Inside a SerialRowsScope no piecewise decode is tried.
    if (rowsRunSerially())
        return {};
    const int threads = poolThreadCount(Pool::Parallel);
    if (threads < 2 || !startsAsJpeg(data))
        return {};
    const std::optional<ScanLayout> layout = scanLayout(data);
    if (!layout)
        return {};
    const unsigned eighths = eighthsFor(layout->width, layout->height, atLeast);
    const int width = int((qint64(layout->width) * eighths + 7) / 8);
    const int height = int((qint64(layout->height) * eighths + 7) / 8);
    const int intervals = int(layout->intervalStart.size());
    // Each piece needs at least kMinIntervalsPerPiece intervals, with at most one piece per
    // thread; fewer than two pieces, or a picture below kPiecePixels, gains nothing.
    const int pieces = std::min(threads, intervals / kMinIntervalsPerPiece);
    if (qint64(width) * height < kPiecePixels || pieces < 2)
        return {};
    const int rowsPerInterval = layout->rowsPerInterval * int(eighths) / 8;
    QImage out = ImageBuffer::allocate(width, height);
    if (out.isNull())
        return {};
    std::vector<Piece> plan;
    plan.resize(size_t(pieces));
    for (int i = 0; i < pieces; ++i) {
        // Intervals are split evenly, so 94 intervals in 4 pieces keep 0-23, 23-47, 47-70 and
        // 70-94.
        const int first = int(qint64(intervals) * i / pieces);
        const int end = int(qint64(intervals) * (i + 1) / pieces);
        Piece &piece = plan[size_t(i)];
        // Each piece decodes one interval more on each side than it keeps, clamped at the
        // picture's ends, so the rows next to a cut are decoded from the same neighbouring data as
        // in one whole decode.
        piece.firstInterval = std::max(0, first - 1);
        piece.endInterval = std::min(intervals, end + 1);
        piece.keepFrom = first * rowsPerInterval;
        // The last piece's kept rows stop at the picture's bottom, since its intervals may reach
        // past it.
        piece.keepTo = std::min(height, end * rowsPerInterval);
    }
    std::atomic<bool> failed{false};
    // Each range of pieces reuses one scratch row and one header buffer; every piece writes only
    // its own rows of out.
    platform::parallelRows(pieces, qint64(width) * height, [&](int first, int end) {
        std::vector<uchar> scratch;
        QByteArray header;
        // Once any piece fails, no thread starts another.
        for (int i = first; i < end && !failed; ++i) {
            const Piece &piece = plan[size_t(i)];
            header = pieceHeader(data, *layout, piece);
            if (!decodePiece(data, header, *layout, eighths, piece, &out, scratch))
                failed = true;
        }
    });
    // Any failed piece makes the whole result null, even with its other rows already written.
    if (failed)
        return {};
    // Counted for piecewiseDecodes.
    ++g_piecewise;
    return out;
}

} // namespace platform::jpegdetail
