#include "platform/imaging/JpegDecoder.h"

#include "platform/imaging/CmykConversion.h"
#include "platform/imaging/ImageBuffer.h"
#include "platform/imaging/JpegDecoderPrivate.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/JpegPieces.h"
#include "platform/imaging/ParallelRows.h"
#include "platform/imaging/PhotoRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace platform {

using namespace jpegdetail;

namespace {

using Status = JpegDecoder::Status;

// A marker that may follow a scan's coded data: the end of the picture, or
// a segment before the next scan. Any other met there (a restart marker out
// of turn, a code no marker has) is damage.
bool followsScans(int marker)
{
    return marker == JPEG_EOI || marker == 0xda || marker == 0xc4 || marker == 0xcc || marker == 0xdb || marker == 0xdc
           || marker == 0xdd || marker == 0xfe || (marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15);
}

// The next restart marker's number in `p` from `pos` on; -1 at the end of
// the picture or of the bytes.
int nextRestart(const uchar *p, qsizetype size, qsizetype pos)
{
    while (pos + 1 < size) {
        const void *found = std::memchr(p + pos, 0xff, size_t(size - pos - 1));
        if (!found)
            return -1;
        pos = static_cast<const uchar *>(found) - p + 1;
        while (pos < size && p[pos] == 0xff)
            ++pos;
        if (pos < size && p[pos] >= 0xd0 && p[pos] <= 0xd7)
            return p[pos] - 0xd0;
        if (pos < size && p[pos] == 0xd9)
            return -1;
    }
    return -1;
}

// Whether the coded data of a picture's one scan, up to its end, holds all
// the restart intervals its frame needs. A damaged stretch may hide
// intervals whose markers it lost: as many as its bytes hold at the fewest
// bytes an interval takes (a Huffman code of at least a bit for a block's DC
// and one for its end of block). Damage is a marker no scan has, a run of
// fill bytes where coded data should be, or a gap in the markers' numbers;
// one marker out of turn between two in turn was only numbered wrong.
bool holdsAllIntervals(const jpeg_decompress_struct *d, QByteArrayView scan)
{
    if (scan.isEmpty() || d->restart_interval == 0 || d->progressive_mode || d->input_scan_number != 1
        || d->comps_in_scan != d->num_components)
        return false;
    const qint64 needed = (qint64(d->MCUs_per_row) * d->MCU_rows_in_scan + d->restart_interval - 1) / d->restart_interval;
    // Arithmetic coding may take less than a bit for a block: no bound.
    const qint64 leastBytes = d->arith_code ? 0 : qint64(d->restart_interval) * d->blocks_in_MCU / 4;
    const auto *p = reinterpret_cast<const uchar *>(scan.data());
    const qsizetype size = scan.size();
    qint64 held = 0;
    qsizetype from = 0; // where the current interval's data begins
    bool damaged = false;
    int last = 7; // the number of the last restart marker, as it should be
    const auto endInterval = [&](qsizetype at) {
        if (!damaged)
            held += 1;
        else if (leastBytes == 0)
            held = needed;
        else
            held += (at - from) / leastBytes + 1;
        damaged = false;
    };
    qsizetype pos = 0;
    while (held < needed) {
        const void *found = pos < size ? std::memchr(p + pos, 0xff, size_t(size - pos)) : nullptr;
        if (!found) {
            endInterval(size);
            break;
        }
        const qsizetype at = static_cast<const uchar *>(found) - p;
        qsizetype next = at + 1;
        while (next < size && p[next] == 0xff)
            ++next;
        if (next >= size) {
            endInterval(size);
            break;
        }
        const uchar code = p[next];
        const qsizetype fill = next - at - 1;
        pos = next + 1;
        if (code == 0) {
            damaged = damaged || fill > 0;
            continue;
        }
        if (code != 0xd9 && (code < 0xd0 || code > 0xd7)) {
            damaged = true;
            continue;
        }
        // Fill before a marker is allowed; a run long enough to hide an interval is damage.
        damaged = damaged || (leastBytes > 0 && fill >= leastBytes);
        if (code != 0xd9) {
            const int number = code - 0xd0;
            const int following = nextRestart(p, size, pos);
            if (number == ((last + 1) & 7) || following < 0 || following == ((last + 2) & 7)) {
                last = (last + 1) & 7;
            } else {
                damaged = true;
                last = number;
            }
        }
        endInterval(at);
        from = pos;
        if (code == 0xd9)
            break;
    }
    return held >= needed;
}

void onMessage(j_common_ptr cinfo, int level)
{
    // Level -1 is a warning about the data. A file that ends early is damaged,
    // and so is a scan whose coded data runs into the end of the picture
    // before its last row of blocks (its header claims more than it holds).
    // Other warnings (stray bytes, a damaged stretch between restart markers)
    // are common in camera files and harmless; once one says the data was
    // damaged on the way, the decoder is out of step with it, and where it
    // meets the end says nothing of how long the file is by itself: when the
    // data holds every restart interval the frame needs, it decodes what is
    // there, as other decoders do.
    if (level >= 0)
        return;
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        err->truncated = true;
        return;
    }
    if (!cinfo->is_decompressor)
        return;
    const auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // The marker met in the coded data, or in place of a restart marker, or after bytes passed over.
    const int marker = code == JWRN_HIT_MARKER        ? d->unread_marker
                       : code == JWRN_MUST_RESYNC     ? cinfo->err->msg_parm.i[0]
                       : code == JWRN_EXTRANEOUS_DATA ? cinfo->err->msg_parm.i[1]
                                                      : -1;
    if (marker == JPEG_EOI && d->input_iMCU_row + 1 < d->total_iMCU_rows) {
        // The end met before the last row of blocks: out of step, the data
        // may still all be there, and then the decoder only lost count.
        if (err->outOfStep && err->holdsAll < 0)
            err->holdsAll = holdsAllIntervals(d, err->scan) ? 1 : 0;
        if (!err->outOfStep || err->holdsAll == 0)
            err->truncated = true;
    } else if (marker >= 0 && !followsScans(marker)) {
        err->outOfStep = true;
    }
}

} // namespace

bool JpegDecoder::canDecode(const QByteArray &data)
{
    return startsAsJpeg(data);
}

namespace {

// Everything libjpeg may jump out of lives here; the picture belongs to the
// caller's frame so no C++ object is skipped by the jump.
Status decodeInto(const QByteArray &data, QImage *out, QString *message, QSize atLeast = QSize(),
                  QSize *headerOnly = nullptr, bool intoOut = false)
{
    // Told before anything is allocated for the rows it claims.
    const JpegMarkers::Head head = JpegMarkers::head(data);
    if (head.scanTooShort) {
        *message = QStringLiteral("the file ends early");
        return Status::Damaged;
    }
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    if (head.scanDataAt >= 0 && head.scanDataAt <= data.size())
        err.scan = QByteArrayView(data).sliced(head.scanDataAt);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(err.profile);
        *message = QString::fromLatin1(err.message);
        return err.pub.msg_code == JERR_OUT_OF_MEMORY ? Status::OutOfMemory : Status::Damaged;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()));
    // A CMYK picture's profile says what colours its inks make.
    if (!headerOnly)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    if (headerOnly) {
        *headerOnly = QSize(int(cinfo.image_width), int(cinfo.image_height));
        jpeg_destroy_decompress(&cinfo);
        return Status::Ok;
    }
    if (const unsigned num = eighthsFor(int(cinfo.image_width), int(cinfo.image_height), atLeast); num < 8) {
        cinfo.scale_num = num;
        cinfo.scale_denom = 8;
    }
    // Four components are inks: decoded as they are, then turned into colours.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk && cinfo.num_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        *message = QStringLiteral("a CMYK picture without four components");
        return Status::Damaged;
    }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
#else
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
#endif
    jpeg_start_decompress(&cinfo);
    if (!intoOut || out->size() != QSize(int(cinfo.output_width), int(cinfo.output_height)))
        *out = ImageBuffer::allocate(int(cinfo.output_width), int(cinfo.output_height));
    if (out->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        *message = QStringLiteral("picture too large for memory");
        return Status::OutOfMemory;
    }
    // libjpeg-turbo writes 0xFF alpha: opaque, so already premultiplied.
    uchar *bits = out->bits();
    const qsizetype bpl = out->bytesPerLine();
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = bits + bpl * qsizetype(first + i);
        if (jpeg_read_scanlines(&cinfo, rows, count) == 0)
            break;
    }
    if (err.truncated || cinfo.output_scanline < cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        *message = QStringLiteral("the file ends early");
        return Status::Damaged;
    }
    // Adobe's marker says the inks are stored inverted (0 is full ink).
    const bool inverted = cinfo.saw_Adobe_marker;
    unsigned int profileLength = 0;
    if (cmyk && !jpeg_read_icc_profile(&cinfo, &err.profile, &profileLength))
        err.profile = nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // No jump comes after this: C++ objects may live from here on.
    const QByteArray icc(reinterpret_cast<const char *>(err.profile), err.profile ? qsizetype(profileLength) : 0);
    std::free(err.profile);
    if (err.truncated) {
        *message = QStringLiteral("the file ends early");
        return Status::Damaged;
    }
    if (cmyk)
        CmykConversion::make(icc, 8, inverted)->convertInPlace(*out);
    return Status::Ok;
}

} // namespace

Result<QImage> JpegDecoder::decodeAtLeast(const QByteArray &data, const QSize &atLeast, Status *status)
{
    QImage image = decodeInPieces(data, atLeast);
    if (!image.isNull()) {
        if (status)
            *status = Status::Ok;
        return image;
    }
    QString message;
    const Status s = decodeInto(data, &image, &message, atLeast);
    if (status)
        *status = s;
    if (s != Status::Ok)
        return describedError(message);
    return image;
}

namespace {

// A picture with no restart markers to cut it at: one decoder goes down it
// a piece at a time, and starts again from the top for a piece above it.
class InOrderPieces
{
public:
    InOrderPieces(QByteArray data, std::vector<int> ends)
        : m_data(std::move(data))
        , m_ends(std::move(ends))
        , m_scanAt(JpegMarkers::head(m_data).scanDataAt)
    {
    }
    ~InOrderPieces() { close(); }
    InOrderPieces(const InOrderPieces &) = delete;
    InOrderPieces &operator=(const InOrderPieces &) = delete;

    // Rows above piece `index` are passed over; its own go to `out`, or are
    // passed over too when it is null.
    bool decode(int index, QImage *out)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const int first = index > 0 ? m_ends[size_t(index) - 1] : 0;
        if (!open(first))
            return false;
        return readInto(first, m_ends[size_t(index)], out ? out->bits() : nullptr, out ? out->bytesPerLine() : 0, 0);
    }

    // Rows [first, end) into `bits`, row `first` there.
    bool decodeRows(int first, int end, uchar *bits, qsizetype bpl)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!open(first))
            return false;
        return readInto(first, end, bits, bpl, first);
    }

private:
    // A decoder at or above row `first`: from the top again when past it.
    bool open(int first)
    {
        if (m_open && int(m_cinfo.output_scanline) > first)
            close();
        if (!m_open) {
            m_err = ErrorManager();
            if (m_scanAt >= 0 && m_scanAt <= m_data.size())
                m_err.scan = QByteArrayView(m_data).sliced(m_scanAt);
            m_cinfo.err = jpeg_std_error(&m_err.pub);
            m_err.pub.error_exit = onError;
            m_err.pub.emit_message = onMessage;
            if (!start(&m_cinfo, &m_err, m_data, m_ends.back()))
                return false;
            m_open = true;
            m_scratch.resize(size_t(m_cinfo.output_width) * 4);
        }
        return true;
    }

    // Passes over the rows down to `first`, then rows [first, end) go to
    // `bits` (row `bitsRow` there), or are passed over too when it is null.
    bool readInto(int first, int end, uchar *bits, qsizetype bpl, int bitsRow)
    {
        const bool ok = readRows(&m_cinfo, &m_err, nullptr, 0, 0, first, m_scratch.data())
                        && readRows(&m_cinfo, &m_err, bits, bpl, bitsRow, end, m_scratch.data());
        if (!ok || int(m_cinfo.output_scanline) >= m_ends.back())
            m_open = false; // finished or destroyed by readRows
        return ok;
    }

    // Everything libjpeg may jump out of lives in these two.
    static bool start(jpeg_decompress_struct *cinfo, ErrorManager *err, const QByteArray &data, int height)
    {
        if (setjmp(err->jump)) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
        jpeg_create_decompress(cinfo);
        jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()));
        jpeg_read_header(cinfo, TRUE);
        if (cinfo->progressive_mode || cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        cinfo->out_color_space = JCS_EXT_BGRA;
#else
        cinfo->out_color_space = JCS_EXT_ARGB;
#endif
        jpeg_start_decompress(cinfo);
        if (int(cinfo->output_height) != height) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
        return true;
    }

    // Rows up to `end` into `bits`, row `bitsRow` there (into `scratch`
    // when null); the decoder is destroyed when it is done or in trouble.
    static bool readRows(jpeg_decompress_struct *cinfo, ErrorManager *err, uchar *bits, qsizetype bpl, int bitsRow,
                         int end, uchar *scratch)
    {
        if (setjmp(err->jump)) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
        JSAMPROW rows[16];
        while (int(cinfo->output_scanline) < end && !err->truncated) {
            const int first = int(cinfo->output_scanline);
            const int count = std::min(16, end - first);
            for (int i = 0; i < count; ++i)
                rows[i] = bits ? bits + bpl * qsizetype(first + i - bitsRow) : scratch;
            if (jpeg_read_scanlines(cinfo, rows, JDIMENSION(count)) == 0)
                break;
        }
        if (err->truncated || int(cinfo->output_scanline) < end) {
            jpeg_destroy_decompress(cinfo);
            return false;
        }
        if (cinfo->output_scanline == cinfo->output_height) {
            jpeg_finish_decompress(cinfo);
            jpeg_destroy_decompress(cinfo);
        }
        return true;
    }

    void close()
    {
        if (m_open)
            jpeg_destroy_decompress(&m_cinfo);
        m_open = false;
    }

    std::mutex m_lock;
    const QByteArray m_data;
    const std::vector<int> m_ends;
    const qint64 m_scanAt;
    jpeg_decompress_struct m_cinfo{};
    ErrorManager m_err;
    bool m_open = false;
    std::vector<uchar> m_scratch;
};

// The whole picture into the rows `out` already has, for PhotoRows; false,
// with the decoder's reason, when it is damaged.
bool decodeWholeInto(const QByteArray &data, QImage *out, Error *error)
{
    QString message;
    const uchar *into = out->constBits();
    const bool ok = decodeInto(data, out, &message, QSize(), nullptr, true) == Status::Ok;
    if (!ok)
        setError(error, message);
    return ok && out->constBits() == into;
}

// Whether the picture's frame is a baseline one (a progressive picture is
// only drawn once the decoder has read all of it) of one or three components.
bool isBaseline(const QByteArray &data)
{
    bool baseline = false;
    JpegMarkers::walk(data, [&baseline](const JpegMarkers::Segment &segment) {
        // Four components (CMYK, YCCK) need the whole decode's conversion.
        if (segment.marker == 0xc0 || segment.marker == 0xc1)
            baseline = segment.bytes.size() >= 10 && (segment.bytes[9] == 1 || segment.bytes[9] == 3);
        return !segment.isFrame();
    });
    return baseline;
}

// No restart markers: pieces in order, for a baseline picture large enough to gain.
std::shared_ptr<PhotoRows> decodeInOrderAsDrawn(const QByteArray &data, int pieceRows)
{
    QImage unused;
    QString message;
    QSize size;
    // A file cut short (no end marker near its end) is found damaged at once by the whole decode.
    if (!isBaseline(data) || data.lastIndexOf("\xff\xd9") < data.size() - 4096 || decodeInto(data, &unused, &message, QSize(), &size) != Status::Ok
        || qint64(size.width()) * size.height() < kPiecePixels * 4 || size.height() < 2 * pieceRows)
        return nullptr;
    std::vector<int> starts;
    std::vector<int> ends;
    for (int y = 0; y < size.height(); y += pieceRows) {
        starts.push_back(y);
        ends.push_back(std::min(size.height(), y + pieceRows));
    }
    auto pieces = std::make_shared<InOrderPieces>(data, std::move(ends));
    auto decodePieceAt = [pieces](int index, QImage *out) { return pieces->decode(index, out); };
    // Decoded on the drawing thread anyway: rows can go straight where they are drawn.
    PhotoRows::DecodeRows decodeRows;
    if (rowsRunSerially())
        decodeRows = [pieces](int first, int end, uchar *bits, qsizetype bpl) {
            return pieces->decodeRows(first, end, bits, bpl);
        };
    auto decodeWhole = [data](QImage *out, Error *error) { return decodeWholeInto(data, out, error); };
    return PhotoRows::make(size, std::move(starts), decodePieceAt, decodeWhole, true, decodeRows);
}

} // namespace

std::shared_ptr<PhotoRows> JpegDecoder::decodeAsDrawn(const QByteArray &data)
{
    // Pieces of about this many rows: each decodes an interval more at either end.
    constexpr int kPieceRows = 256;
    // Pieces in order cost nothing at their edges: short ones hold fewer
    // rows past the band.
    constexpr int kInOrderRows = 64;
    if (!canDecode(data))
        return nullptr;
    std::optional<ScanLayout> found = scanLayout(data);
    if (!found)
        return decodeInOrderAsDrawn(data, rowsRunSerially() ? kInOrderRows : kPieceRows);
    // Rows decoded on this thread alone: one decoder going down the picture
    // decodes no interval twice.
    if (rowsRunSerially()) {
        if (std::shared_ptr<PhotoRows> rows = decodeInOrderAsDrawn(data, kInOrderRows))
            return rows;
    }
    if (qint64(found->width) * found->height < kPiecePixels * 4)
        return nullptr;
    auto layout = std::make_shared<const ScanLayout>(std::move(*found));
    const int intervals = int(layout->intervalStart.size());
    const int perPiece = std::max(kMinIntervalsPerPiece, (kPieceRows + layout->rowsPerInterval - 1) / layout->rowsPerInterval);
    const int pieces = (intervals + perPiece - 1) / perPiece;
    if (pieces < 2)
        return nullptr;
    std::vector<int> starts;
    for (int i = 0; i < pieces; ++i)
        starts.push_back(i * perPiece * layout->rowsPerInterval);
    const QSize size(layout->width, layout->height);
    auto decodePieceAt = [data, layout, perPiece, intervals](int index, QImage *out) {
        const int first = index * perPiece;
        const int end = std::min(intervals, first + perPiece);
        Piece piece;
        piece.firstInterval = std::max(0, first - 1);
        piece.endInterval = std::min(intervals, end + 1);
        piece.keepFrom = first * layout->rowsPerInterval;
        piece.keepTo = std::min(layout->height, end * layout->rowsPerInterval);
        std::vector<uchar> scratch;
        return decodePiece(data, pieceHeader(data, *layout, piece), *layout, 8, piece, out, scratch);
    };
    auto decodeWhole = [data](QImage *out, Error *error) { return decodeWholeInto(data, out, error); };
    std::shared_ptr<PhotoRows> rows = PhotoRows::make(size, std::move(starts), decodePieceAt, decodeWhole);
    if (rows)
        ++g_piecewise;
    return rows;
}

int JpegDecoder::piecewiseDecodes()
{
    return g_piecewise.load();
}

QSize JpegDecoder::decodedSize(const QSize &stored, const QSize &atLeast)
{
    if (!stored.isValid())
        return stored;
    const unsigned eighths = eighthsFor(stored.width(), stored.height(), atLeast);
    return QSize(int((qint64(stored.width()) * eighths + 7) / 8), int((qint64(stored.height()) * eighths + 7) / 8));
}

QSize JpegDecoder::storedSize(const QByteArray &data)
{
    if (!canDecode(data))
        return {};
    QImage unused;
    QString message;
    QSize size;
    if (decodeInto(data, &unused, &message, QSize(), &size) != Status::Ok)
        return {};
    return size;
}

Result<QImage> JpegDecoder::decode(const QByteArray &data, Status *status)
{
    QImage image = decodeInPieces(data, QSize());
    if (!image.isNull()) {
        if (status)
            *status = Status::Ok;
        return image;
    }
    QString message;
    const Status s = decodeInto(data, &image, &message);
    if (status)
        *status = s;
    if (s != Status::Ok)
        return describedError(message);
    return image;
}

} // namespace platform
