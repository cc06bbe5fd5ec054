/*
 * Walks a JPEG's marker segments up to its coded data, either from memory or from a seekable
 * device, and reads from that walk the first frame's size and whether the first scan's coded data
 * can hold the blocks it codes. walkWith holds the one walk, and walkData and walkFile hand it the
 * bytes at a position. The file side reads a ten-byte head at each marker and rereads a frame or
 * scan header whole by its length. The plain walks stop at the first byte that begins no marker.
 * head() instead passes over stray bytes to the next 0xFF, and on a file it does so within a byte
 * budget.
 */
#include "platform/imaging/JpegMarkers.h"

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

constexpr uchar kStartOfScan = 0xda;
constexpr uchar kStartOfPicture = 0xd8;
constexpr uchar kEndOfPicture = 0xd9;
// What walkFile reads at each marker: the marker, its length, and a frame header's height, width
// and component count (bytes 0 to 9).
constexpr qsizetype kHeadBytes = 10;

// Walks with `headAt(pos, whole)`, which gives the bytes from `pos`: the
// whole segment where `whole` says so. Where a byte begins no marker, the
// walk ends, or with `nextFf` goes on at the next 0xFF from a position on
// (negative when there is none), as libjpeg passes over stray bytes.
template <typename HeadAt>
void walkWith(HeadAt headAt, const std::function<qint64(qint64)> &nextFf, qint64 mostMarkers,
              const JpegMarkers::Visit &visit)
{
    // The first two bytes are taken as the start of the picture and are not visited.
    qint64 pos = 2;
    for (qint64 markers = 0; markers < mostMarkers; ++markers) {
        const QByteArrayView head = headAt(pos, false);
        // Fewer than four bytes cannot hold a marker and its length, so a head cut off by the end
        // ends the walk, even for a bare marker.
        if (head.size() < 4)
            return;
        // When stray bytes are passed over, FF 00 is a stuffed byte and not a marker, so it is
        // skipped like any stray byte, searching from one past the current byte.
        if (uchar(head[0]) != 0xff || (nextFf && uchar(head[1]) == 0)) {
            if (!nextFf || (pos = nextFf(pos + 1)) < 0)
                return;
            continue;
        }
        JpegMarkers::Segment segment;
        segment.marker = uchar(head[1]);
        // FF FF is a fill byte: step one byte so the next FF is read as the marker's start; each
        // fill byte uses up one of mostMarkers.
        if (segment.marker == 0xff) {
            ++pos;
            continue;
        }
        segment.at = pos;
        // As libjpeg reads them, restart markers and TEM carry no length.
        segment.length = segment.isBare() ? 0 : (uchar(head[2]) << 8) | uchar(head[3]);
        segment.bytes = segment.isBare() ? head.first(2) : head;
        if (segment.isFrame() || segment.marker == kStartOfScan)
            segment.bytes = headAt(pos, true);
        // The scan header ends the walk because coded data follows it, with no lengths to step by.
        if (!visit(segment) || segment.marker == kStartOfScan || segment.marker == kEndOfPicture)
            return;
        // end() is at + 2 + length, so pos always moves forward by at least two bytes.
        pos = segment.end();
    }
}

// The first frame header's size, and the first scan's header against the
// bytes after it.
JpegMarkers::Head headOf(const std::function<void(const JpegMarkers::Visit &)> &walk, qint64 size)
{
    JpegMarkers::Head found;
    bool framed = false;
    struct Component {
        int id, h, v;
    };
    std::vector<Component> components;
    qint64 width = 0, height = 0;
    bool huffman = false;
    walk([&](const JpegMarkers::Segment &s) {
        const auto *p = reinterpret_cast<const uchar *>(s.bytes.data());
        const qsizetype n = s.bytes.size();
        if (s.marker == kStartOfPicture)
            return false; // a second start: libjpeg stops there
        if (s.isFrame()) {
            if (!framed)
                found.size = s.frameSize();
            framed = true;
            // Baseline, extended and progressive frames are Huffman-coded.
            huffman = s.marker <= 0xc2 && n >= 10;
            if (!huffman)
                return true;
            // The size fields are read from the latest frame header, while found.size keeps the
            // first.
            height = (p[5] << 8) | p[6];
            width = (p[7] << 8) | p[8];
            // Stops at the last component whose bytes are present, so a short header yields fewer
            // components.
            for (int c = 0; c < p[9] && 11 + 3 * c < n; ++c)
                components.push_back({p[10 + 3 * c], p[11 + 3 * c] >> 4, p[11 + 3 * c] & 15});
            return true;
        }
        if (s.marker != kStartOfScan)
            return true;
        found.scanDataAt = s.end();
        // Where the scan's size can't be reckoned, scanTooShort stays false and only scanDataAt is
        // told.
        if (!huffman || width <= 0 || height <= 0 || n < 5)
            return false;
        int hMax = 1, vMax = 1;
        for (const Component &c : components) {
            if (c.h < 1 || c.v < 1)
                return false;
            hMax = std::max(hMax, c.h);
            vMax = std::max(vMax, c.v);
        }
        const int inScan = p[4];
        if (n < 5 + 2 * inScan + 1 || p[5 + 2 * inScan] != 0)
            return false; // a scan of AC coefficients may code many blocks in a few bits
        qint64 blocks = 0;
        for (int i = 0; i < inScan; ++i) {
            const auto c = std::find_if(components.begin(), components.end(),
                                        [id = p[5 + 2 * i]](const Component &k) { return k.id == id; });
            if (c == components.end())
                return false;
            // Each component is the picture scaled by its sampling against the largest, rounded
            // up: 100x50 with Y 2x2 and chroma 1x1 gives chroma 50x25, that is 7x4 = 28 blocks
            // each, and Y 13x7 = 91, 147 in all.
            const qint64 w = (width * c->h + hMax - 1) / hMax, h = (height * c->v + vMax - 1) / vMax;
            blocks += ((w + 7) / 8) * ((h + 7) / 8);
        }
        // At least one bit per block: 147 blocks need 19 bytes after the scan header, so 18 bytes
        // left to the end (144 bits) marks the picture too short.
        found.scanTooShort = (size - s.end()) * 8 < blocks;
        return false;
    });
    return found;
}

} // namespace

bool JpegMarkers::Segment::isFrame() const
{
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) lie in the frame range
    // but are not frame headers.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

QSize JpegMarkers::Segment::frameSize() const
{
    if (!isFrame() || bytes.size() < 9)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const int height = (p[5] << 8) | p[6], width = (p[7] << 8) | p[8];
    return width > 0 && height > 0 ? QSize(width, height) : QSize();
}

namespace {

// Stray bytes passed over in a file before its walk gives up: a real file's are a few.
constexpr qint64 kMostStrayFileBytes = 1 << 20;

void walkData(QByteArrayView data, bool passStray, const JpegMarkers::Visit &visit)
{
    std::function<qint64(qint64)> nextFf;
    if (passStray)
        nextFf = [data](qint64 from) { return from < data.size() ? data.indexOf('\xff', from) : qint64(-1); };
    walkWith(
        [data](qint64 pos, bool) {
            // Each head runs to a segment's largest possible size, 2 + 0xFFFF, or to the end of
            // the data, so segments in memory arrive whole whenever the data holds them.
            return pos < data.size() ? data.sliced(pos, std::min<qint64>(data.size() - pos, 2 + 0xffff)) : QByteArrayView();
        },
        nextFf, data.size(), visit);
}

void walkFile(QIODevice &file, bool passStray, const JpegMarkers::Visit &visit)
{
    QByteArray buffer;
    std::function<qint64(qint64)> nextFf;
    // One budget is shared by every nextFf call of a walk, so stray bytes cost at most a megabyte
    // of reading.
    qint64 strayLeft = kMostStrayFileBytes;
    if (passStray)
        nextFf = [&file, &strayLeft](qint64 from) -> qint64 {
            // Reads 64 KiB at a time, searching each chunk for 0xFF; a failed seek, an empty read
            // or a spent budget gives -1.
            while (strayLeft > 0 && file.seek(from)) {
                const QByteArray chunk = file.read(std::min<qint64>(strayLeft, 64 * 1024));
                if (chunk.isEmpty())
                    return -1;
                if (const qsizetype at = chunk.indexOf('\xff'); at >= 0)
                    return from + at;
                strayLeft -= chunk.size();
                from += chunk.size();
            }
            return -1;
        };
    walkWith(
        [&file, &buffer](qint64 pos, bool whole) {
            // A whole segment is reread using the length in the ten-byte head already in buffer,
            // read at the same position just before. Each call replaces buffer, so only the latest
            // view it gave holds.
            if (whole && buffer.size() >= 4) {
                const qint64 length = (uchar(buffer[2]) << 8) | uchar(buffer[3]);
                buffer = file.seek(pos) ? file.read(2 + length) : QByteArray();
            } else {
                buffer = file.seek(pos) ? file.read(kHeadBytes) : QByteArray();
            }
            return QByteArrayView(buffer);
        },
        nextFf, JpegMarkers::kMostFileMarkers, visit);
}

} // namespace

void JpegMarkers::walk(QByteArrayView data, const Visit &visit)
{
    walkData(data, false, visit);
}

void JpegMarkers::walk(QIODevice &file, const Visit &visit)
{
    walkFile(file, false, visit);
}

JpegMarkers::Head JpegMarkers::head(QByteArrayView data)
{
    // Unlike walk(), head() passes over stray bytes, and the data's size bounds the bytes counted
    // for the scan.
    return headOf([data](const Visit &visit) { walkData(data, true, visit); }, data.size());
}

JpegMarkers::Head JpegMarkers::head(QIODevice &file)
{
    return headOf([&file](const Visit &visit) { walkFile(file, true, visit); }, file.size());
}

bool JpegMarkers::firstScanTooShort(QByteArrayView data)
{
    return head(data).scanTooShort;
}

} // namespace platform
