#include "platform/imaging/JpegTrailer.h"

#include "platform/imaging/ImageDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace platform {

namespace {

// The file's bytes, read a window at a time.
class Bytes
{
public:
    explicit Bytes(QIODevice *file)
        : m_file(file)
        , m_size(file->size())
    {
    }
    qint64 size() const { return m_size; }
    // The byte at `at`; -1 past the end.
    int at(qint64 at)
    {
        if (!load(at, 1))
            return -1;
        return uchar(m_window[at - m_windowAt]);
    }
    // Up to `n` bytes from `at`.
    QByteArray read(qint64 at, qint64 n)
    {
        n = std::min(n, m_size - at);
        if (at < 0 || n <= 0 || !m_file->seek(at))
            return {};
        return m_file->read(n);
    }
    // Where `needle` next begins at or after `from`, before `to`; -1 where not.
    qint64 find(qint64 from, qint64 to, const QByteArray &needle)
    {
        to = std::min(to, m_size);
        while (from + needle.size() <= to) {
            if (!load(from, needle.size()))
                return -1;
            const qint64 last = std::min<qint64>(to, m_windowAt + m_window.size());
            const QByteArrayView view(m_window.constData() + (from - m_windowAt), last - from);
            const qsizetype found = view.indexOf(needle);
            if (found >= 0)
                return from + found;
            // The next window starts where a needle cut at this one's end would.
            from = last - needle.size() + 1;
        }
        return -1;
    }

private:
    // Makes the window hold [at, at + n).
    bool load(qint64 at, qint64 n)
    {
        if (at >= m_windowAt && at + n <= m_windowAt + m_window.size())
            return true;
        if (at < 0 || at + n > m_size || !m_file->seek(at))
            return false;
        m_window = m_file->read(std::max<qint64>(n, kWindow));
        m_windowAt = at;
        return m_window.size() >= n;
    }

    static constexpr qint64 kWindow = 1 << 20;
    QIODevice *m_file;
    qint64 m_size;
    QByteArray m_window;
    qint64 m_windowAt = 0;
};

// What a JPEG's segments say, as far as what follows it goes.
struct Picture {
    QSize size;
    QByteArray index;       // the multi-picture index, from its byte-order mark on
    qint64 indexAt = 0;     // where that mark lies: the index's offsets count from it
    bool directory = false; // its XMP lists the items the file holds after it
};

bool isFrameHeader(int code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Where the JPEG that starts at `start` ends, past its end-of-image marker;
// -1 where it does not (damaged, or cut short).
qint64 walk(Bytes &bytes, qint64 start, Picture *picture)
{
    if (bytes.at(start) != 0xFF || bytes.at(start + 1) != 0xD8)
        return -1;
    qint64 at = start + 2;
    for (;;) {
        if (bytes.at(at) != 0xFF)
            return -1;
        while (bytes.at(at + 1) == 0xFF)
            ++at;
        const int code = bytes.at(at + 1);
        at += 2;
        if (code == 0xD9)
            return at;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (code < 0 || code == 0x00 || code == 0xD8)
            return -1;
        const int high = bytes.at(at);
        const int low = bytes.at(at + 1);
        if (high < 0 || low < 0 || (high << 8 | low) < 2)
            return -1;
        const qint64 data = at + 2;
        const qint64 end = at + (high << 8 | low);
        if (end > bytes.size())
            return -1;
        if (isFrameHeader(code) && !picture->size.isValid() && end - data >= 5) {
            const QByteArray frame = bytes.read(data, 5);
            picture->size =
                QSize(qFromBigEndian<quint16>(frame.constData() + 3), qFromBigEndian<quint16>(frame.constData() + 1));
        } else if (code == 0xE2 && picture->index.isEmpty() && bytes.read(data, 4) == QByteArray("MPF\0", 4)) {
            picture->index = bytes.read(data + 4, end - data - 4);
            picture->indexAt = data + 4;
        } else if (code == 0xE1 && !picture->directory) {
            const QByteArray segment = bytes.read(data, end - data);
            if (segment.startsWith("http://ns.adobe.com/xap/1.0/")
                || segment.startsWith("http://ns.adobe.com/xmp/extension/"))
                picture->directory = segment.contains("Container:Directory");
        }
        at = end;
        if (code != 0xDA)
            continue;
        // The coded data runs to the next marker that is no restart and no stuffed byte.
        for (;;) {
            at = bytes.find(at, bytes.size(), QByteArray(1, '\xFF'));
            const int next = at < 0 ? -1 : bytes.at(at + 1);
            if (next < 0)
                return -1;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                at += 1;
            else
                break;
        }
    }
}

// The pictures a multi-picture index lists after the first: where each
// starts, and whether it is a preview (a large thumbnail).
std::vector<std::pair<qint64, bool>> listedPictures(const Picture &picture)
{
    std::vector<std::pair<qint64, bool>> listed;
    const QByteArray &index = picture.index;
    const bool little = index.startsWith("II");
    if (index.size() < 8 || (!little && !index.startsWith("MM")))
        return listed;
    const auto number = [&](qint64 at, int size) -> qint64 {
        if (at < 0 || at + size > index.size())
            return -1;
        const char *p = index.constData() + at;
        if (size == 2)
            return little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
        return little ? qFromLittleEndian<quint32>(p) : qFromBigEndian<quint32>(p);
    };
    const qint64 directory = number(4, 4);
    const qint64 entries = number(directory, 2);
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (number(entry, 2) != 0xB002) // the entries of the pictures
            continue;
        const qint64 length = number(entry + 4, 4);
        const qint64 at = number(entry + 8, 4);
        for (qint64 k = 0; at >= 0 && length >= 0 && k < length / 16 && k < 1024; ++k) {
            const qint64 attribute = number(at + 16 * k, 4);
            const qint64 offset = number(at + 16 * k + 8, 4);
            // The first picture, the one framed, is at 0.
            if (attribute < 0 || offset <= 0)
                continue;
            const qint64 kind = attribute & 0xFFFFFF;
            listed.emplace_back(picture.indexAt + offset, kind == 0x010001 || kind == 0x010002);
        }
    }
    return listed;
}

// Whether an ISO media file (MP4, QuickTime) begins somewhere in [from, to):
// its first box says "ftyp" and names its kind in letters.
bool holdsVideo(Bytes &bytes, qint64 from, qint64 to)
{
    for (qint64 at = bytes.find(from + 4, to, "ftyp"); at >= 0; at = bytes.find(at + 1, to, "ftyp")) {
        const QByteArray box = bytes.read(at - 4, 12);
        if (box.size() < 12)
            return false;
        const quint32 length = qFromBigEndian<quint32>(box.constData());
        const bool named = std::all_of(box.begin() + 8, box.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (length >= 12 && length <= 4096 && named)
            return true;
    }
    return false;
}

} // namespace

JpegTrailer::Beyond JpegTrailer::of(QIODevice *file)
{
    Bytes bytes(file);
    Picture picture;
    const qint64 end = walk(bytes, 0, &picture);
    if (end < 0 || end >= bytes.size())
        return {};
    Beyond beyond;
    beyond.video = holdsVideo(bytes, end, bytes.size());
    const std::vector<std::pair<qint64, bool>> listed = listedPictures(picture);
    const auto startsPicture = [&](qint64 at) {
        return bytes.at(at) == 0xFF && bytes.at(at + 1) == 0xD8 && bytes.at(at + 2) == 0xFF;
    };
    // A copy at a smaller scale is a preview, unless the index lists it as
    // another kind or the XMP lists the items that follow (a gain or depth
    // map may be smaller).
    const auto counts = [&](qint64 at, const Picture &next) {
        const auto entry = std::find_if(listed.begin(), listed.end(), [at](const auto &e) { return e.first == at; });
        const bool listedOther = entry != listed.end() && !entry->second;
        return listedOther || picture.directory || !ImageDecoder::isReducedSize(next.size, picture.size);
    };
    // Pictures one after another, each past padding of zeros.
    std::set<qint64> seen;
    qint64 at = end;
    constexpr int kMostLooked = 256;
    while (int(seen.size()) < kMostLooked) {
        while (bytes.at(at) == 0)
            ++at;
        if (!startsPicture(at))
            break;
        Picture next;
        const qint64 after = walk(bytes, at, &next);
        beyond.pictures += counts(at, next) ? 1 : 0;
        seen.insert(at);
        if (after < 0)
            break;
        at = after;
    }
    // Those the index lists elsewhere after the end.
    for (const auto &[start, preview] : listed) {
        Picture next;
        if (start >= end && !seen.count(start) && startsPicture(start)) {
            walk(bytes, start, &next);
            beyond.pictures += counts(start, next) ? 1 : 0;
            seen.insert(start);
        }
    }
    return beyond;
}

JpegTrailer::Beyond JpegTrailer::of(const QByteArray &bytes)
{
    QByteArray shared = bytes;
    QBuffer buffer(&shared);
    buffer.open(QIODevice::ReadOnly);
    return of(&buffer);
}

} // namespace platform
