#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

#include <functional>

class QIODevice;

namespace platform {

// The one way through a JPEG's segments before its coded data: from the
// marker after the start of the picture, marker to marker by their lengths
// (none after a restart marker or TEM, as libjpeg reads them), passing over
// fill bytes. The walk ends after the first scan's header or
// the end-of-picture marker (both visited), at a byte that begins no marker,
// where the bytes end, or when the visitor says so. Lengths are as written:
// a visitor that needs its segment whole checks it is there.
class JpegMarkers
{
public:
    struct Segment {
        uchar marker = 0;
        qint64 at = 0;   // of its 0xFF
        int length = 0;  // its length field: the bytes after the marker, those two included (0 where none)
        // The segment from its 0xFF, as far as the bytes go: all of it from
        // memory; from a file, all of a frame or scan header and the first
        // ten bytes of any other.
        QByteArrayView bytes;

        qint64 end() const { return at + 2 + length; }
        // A restart marker or TEM, which carries no length.
        bool isBare() const { return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7); }
        // A frame header (SOF0 to SOF15), which gives the picture's size.
        bool isFrame() const;
        // Its size: invalid when the header is short or says none.
        QSize frameSize() const;
    };
    // Answers whether to go on.
    using Visit = std::function<bool(const Segment &)>;

    static void walk(QByteArrayView data, const Visit &visit);
    // The same, reading only the bytes it needs at each marker, for at most
    // kMostFileMarkers markers (a fill byte counts as one).
    static void walk(QIODevice &file, const Visit &visit);
    static constexpr int kMostFileMarkers = 100000;

    // What one walk tells of the picture, passing over stray bytes between
    // segments as libjpeg does (up to a second start of picture): the first
    // frame header's size, and whether the coded data after the first scan's
    // header is too short for the blocks that scan codes (a Huffman-coded
    // scan of DC coefficients spends at least a bit on each): such a picture
    // claims more than it holds.
    struct Head {
        QSize size; // invalid when the header is short or says none
        bool scanTooShort = false;
        qint64 scanDataAt = -1; // where the first scan's coded data begins, when told
    };
    static Head head(QByteArrayView data);
    static Head head(QIODevice &file);
    static bool firstScanTooShort(QByteArrayView data);
};

} // namespace platform
