/*
 * Reads TIFF-style directories in an Exif block and judges whether a maker note keeps its values
 * within itself. An ExifDirectories takes its byte order from the block's TIFF header and reads
 * through bounds-checked u16/u32, which give 0 past the end. directory refuses any entry of
 * unknown type (unless byExiv2) or whose out-of-line value runs past the block. makerNote goes
 * from the first directory to the Exif directory to find the note. isSelfContainedNote and
 * directoriesPastEnd take a note's bytes apart, using a MakerNoteLayout where one is known and
 * otherwise searching for an embedded TIFF header or a plausible directory near the note's start.
 */
#include "platform/imaging/ExifDirectories.h"

#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/MakerNoteLayout.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <optional>

namespace platform {

namespace {

// Bytes of one value of each TIFF type; 0 for a type we don't know.
quint64 typeSize(quint16 type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    default:
        return 0;
    }
}

// Some JPEG marker after a start of image: how a picture begins.
bool holdsJpeg(const QByteArray &bytes)
{
    const QByteArray start("\xff\xd8\xff", 3);
    // Tries each FF D8 FF in turn; the byte after it must be a marker of at least 0xC0 other than
    // 0xFF. So FF D8 FF E0 counts, while FF D8 FF 12 does not.
    for (qsizetype at = bytes.indexOf(start); at >= 0 && at + 3 < bytes.size(); at = bytes.indexOf(start, at + 1)) {
        const uchar marker = uchar(bytes.at(at + 3));
        if (marker >= 0xc0 && marker != 0xff)
            return true;
    }
    return false;
}

// The byte order the directory of a note of a known layout reads in: the
// one it is given first, else the other; none when it reads in neither.
std::optional<bool> directoryOrder(const QByteArray &note, const MakerNoteLayout &layout, bool blockBig)
{
    const auto *bytes = reinterpret_cast<const uchar *>(note.constData());
    const quint64 size = quint64(note.size());
    const bool named =
        layout.order == MakerNoteLayout::Order::Big || (layout.order == MakerNoteLayout::Order::Block && blockBig);
    // The order the layout names (or, for Block, the Exif block's) is tried first; the other is
    // tried too unless the layout fixes it.
    QList<bool> orders = {named};
    if (!layout.orderFixed)
        orders.append(!named);
    const quint64 at = layout.directory;
    if (at + 2 > size)
        return std::nullopt;
    for (const bool big : orders) {
        const auto u16 = [&](quint64 where) {
            return big ? qFromBigEndian<quint16>(bytes + where) : qFromLittleEndian<quint16>(bytes + where);
        };
        const quint16 count = u16(at);
        // A zero count or a directory running past the note rules that order out; so does any
        // entry of unknown type.
        if (count == 0 || at + 2 + quint64(count) * 12 > size)
            continue;
        bool plausible = true;
        for (quint16 i = 0; i < count && plausible; ++i)
            plausible = typeSize(u16(at + 2 + quint64(i) * 12 + 2)) != 0;
        if (plausible)
            return big;
    }
    return std::nullopt;
}

// Whether the values the directory of a note of a known layout names lie in
// the note, all counted from one of the bases the layout allows; `moved` when
// only from where the note lay before it was moved. A directory not to be read
// in either byte order names none.
bool valuesWithin(const QByteArray &note, const MakerNoteLayout &layout, bool blockBig, Error *error, bool *moved)
{
    const std::optional<bool> order = directoryOrder(note, layout, blockBig);
    if (!order)
        return true;
    const bool big = *order;
    const auto *bytes = reinterpret_cast<const uchar *>(note.constData());
    const quint64 size = quint64(note.size());
    const auto u16 = [&](quint64 at) {
        return big ? qFromBigEndian<quint16>(bytes + at) : qFromLittleEndian<quint16>(bytes + at);
    };
    const auto u32 = [&](quint64 at) {
        return big ? qFromBigEndian<quint32>(bytes + at) : qFromLittleEndian<quint32>(bytes + at);
    };
    const quint64 at = layout.directory;
    const quint16 count = u16(at);
    // The first tag whose value lies outside the note counted from `base`, if any.
    const auto outside = [&](qint64 base) -> std::optional<quint16> {
        for (quint16 i = 0; i < count; ++i) {
            const quint64 entry = at + 2 + quint64(i) * 12;
            const quint64 length = typeSize(u16(entry + 2)) * u32(entry + 4);
            const qint64 value = base + qint64(u32(entry + 8));
            // Values of 4 bytes or fewer sit inside the entry, so only longer ones are checked. A
            // base plus offset below zero counts as outside.
            if (length > 4 && (value < 0 || quint64(value) + length > size))
                return u16(entry);
        }
        return std::nullopt;
    };
    const std::optional<quint16> first = outside(layout.bases.first());
    // The note passes if every value fits counted from the first base, or from any one of the
    // other bases.
    if (!first || std::any_of(layout.bases.begin() + 1, layout.bases.end(), [&](qint64 b) { return !outside(b); }))
        return true;
    // Values that fit only from the note's earlier place are still accepted, with `moved` set.
    if (layout.movedBase && !outside(*layout.movedBase)) {
        if (moved)
            *moved = true;
        return true;
    }
    // Names the first stray tag counted from the first base, as four hex digits, for example
    // 0x0011.
    setError(error, QStringLiteral("the value of its tag 0x%1 lies outside it").arg(*first, 4, 16, QLatin1Char('0')));
    return false;
}

} // namespace

ExifDirectories::ExifDirectories(const QByteArray &block, bool byExiv2)
    : m_block(block)
    , m_byExiv2(byExiv2)
{
    // A block shorter than 8 bytes, or without an "II*\0" or "MM\0*" header, stays invalid.
    if (block.size() < 8)
        return;
    if (block.startsWith("II*\0"))
        m_big = false;
    else if (block.startsWith(QByteArray("MM\0*", 4)))
        m_big = true;
    else
        return;
    m_valid = true;
}

QByteArray ExifDirectories::inPicture(const QByteArray &file)
{
    // A bare TIFF file is its own block, a JPEG is searched, and anything else yields an empty
    // block.
    if (file.startsWith("II*\0") || file.startsWith(QByteArray("MM\0*", 4)))
        return file;
    if (!file.startsWith("\xff\xd8"))
        return {};
    QByteArray block;
    JpegMarkers::walk(file, [&](const JpegMarkers::Segment &segment) {
        if (segment.isBare())
            return true;
        // Bare markers are skipped; a segment that is too short or truncated stops the walk.
        if (segment.length < 2 || segment.end() > file.size())
            return false;
        constexpr QByteArrayView signature("Exif\0\0", 6);
        if (segment.marker != 0xe1 || segment.length < 8 || !segment.bytes.sliced(4).startsWith(signature))
            return true;
        // The block starts after the marker, the length field and the six-byte signature, and
        // holds the rest of the segment: a length of 100 gives 92 bytes.
        block = file.mid(segment.at + 10, segment.length - 8);
        return false;
    });
    return block;
}

quint16 ExifDirectories::u16(quint32 at) const
{
    // Reads past the end give 0 rather than failing; putU32 likewise writes nothing past the end.
    if (quint64(at) + 2 > quint64(m_block.size()))
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(m_block.constData()) + at;
    return m_big ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
}

quint32 ExifDirectories::u32(quint32 at) const
{
    if (quint64(at) + 4 > quint64(m_block.size()))
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(m_block.constData()) + at;
    return m_big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

void ExifDirectories::putU32(QByteArray &into, quint32 at, quint32 value) const
{
    if (quint64(at) + 4 > quint64(into.size()))
        return;
    auto *p = reinterpret_cast<uchar *>(into.data()) + at;
    if (m_big)
        qToBigEndian(value, p);
    else
        qToLittleEndian(value, p);
}

quint32 ExifDirectories::firstDirectory() const
{
    // The first directory's offset sits at byte 4. An invalid block gives 0, which directory
    // refuses, since no offset below 8 is accepted.
    return m_valid ? u32(4) : 0;
}

bool ExifDirectories::directory(quint32 offset, QList<Entry> *entries, quint32 *nextAt) const
{
    entries->clear();
    if (!m_valid || offset < 8 || quint64(offset) + 2 > quint64(m_block.size()))
        return false;
    const quint16 count = u16(offset);
    // The end takes in the 2-byte count, 12 bytes an entry and the 4-byte link: a count of 3 at
    // offset 8 ends at 50, and the link is read at 46.
    const quint64 end = quint64(offset) + 2 + quint64(count) * 12 + 4;
    if (end > quint64(m_block.size()))
        return false;
    for (quint16 i = 0; i < count; ++i) {
        Entry e;
        e.at = offset + 2 + quint32(i) * 12;
        e.tag = u16(e.at);
        e.type = u16(e.at + 2);
        e.count = u32(e.at + 4);
        e.value = u32(e.at + 8);
        // With byExiv2, a type not known counts as one byte a value instead of failing the
        // directory.
        const quint64 one = typeSize(e.type) ? typeSize(e.type) : m_byExiv2 ? 1 : 0;
        if (one == 0)
            return false;
        e.size = one * e.count;
        // On failure, `entries` keeps the entries read before the bad one.
        if (e.size > 4 && quint64(e.value) + e.size > quint64(m_block.size()))
            return false;
        entries->append(e);
    }
    *nextAt = quint32(end - 4);
    return true;
}

bool ExifDirectories::makerNote(quint32 *offset, quint32 *size) const
{
    QList<Entry> entries;
    quint32 next = 0;
    // Looks only at the first directory; the Exif tag's value is the offset of the Exif directory.
    if (!directory(firstDirectory(), &entries, &next))
        return false;
    for (const Entry &e : entries) {
        if (e.tag != kExifTag)
            continue;
        QList<Entry> exif;
        if (!directory(e.value, &exif, &next))
            return false;
        for (const Entry &note : exif) {
            // Only a note longer than 4 bytes is returned, since a shorter value would sit in the
            // entry; `offset` then counts from the block's TIFF header.
            if (note.tag == kMakerNoteTag && note.size > 4) {
                *offset = note.value;
                *size = quint32(note.size);
                return true;
            }
        }
    }
    return false;
}

bool ExifDirectories::isSelfContainedNote(const QByteArray &note, quint32 offset, bool bigEndian,
                                          const QByteArray &make, Error *error, bool *moved)
{
    // A note that embeds a JPEG is refused before anything else.
    if (holdsJpeg(note)) {
        setError(error, QStringLiteral("it holds a picture, a preview of the unframed photo"));
        return false;
    }
    // A known layout decides alone, through its own directory and bases.
    if (const std::optional<MakerNoteLayout> layout = MakerNoteLayout::of(note, offset, make))
        return valuesWithin(note, *layout, bigEndian, error, moved);
    const quint64 size = quint64(note.size());
    // A note with a TIFF header of its own counts its offsets from there.
    for (qsizetype at = 0; at <= 16 && at + 8 <= note.size(); ++at) {
        const QByteArray own = note.mid(at);
        const ExifDirectories inner(own);
        if (!inner.isValid())
            continue;
        QList<Entry> entries;
        quint32 next = 0;
        if (inner.directory(inner.firstDirectory(), &entries, &next))
            return true;
        setError(error, QStringLiteral("its directory names bytes outside it"));
        return false;
    }
    // Else a directory near its start, after a maker's name, in either byte
    // order; its values count from the TIFF header or from the note.
    QByteArray block(8, '\0');
    for (const bool big : {bigEndian, !bigEndian}) {
        block.replace(0, 4, big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4));
        const ExifDirectories view(block + note);
        // Candidate counts are tried at even offsets up to 16. A count of zero, a count over 512,
        // or a directory overrunning the note moves on to the next offset, as does any entry of
        // unknown type.
        for (quint32 at = 0; at <= 16 && at + 2 <= size; at += 2) {
            const quint16 count = view.u16(8 + at);
            if (count == 0 || count > 512 || at + 2 + quint64(count) * 12 > size)
                continue;
            bool fromHeader = true;
            bool fromNote = true;
            bool plausible = true;
            for (quint16 i = 0; i < count && plausible; ++i) {
                const quint32 entry = 8 + at + 2 + quint32(i) * 12;
                const quint64 bytes = typeSize(view.u16(entry + 2)) * view.u32(entry + 4);
                plausible = typeSize(view.u16(entry + 2)) != 0;
                if (!plausible || bytes <= 4)
                    continue;
                const quint64 value = view.u32(entry + 8);
                // From the header, a value must lie between the note's offset and its end; from
                // the note, it counts from the note's start. For a 200-byte note at offset 1000,
                // 20 bytes at 1050 fit from the header but not from the note. Either reading
                // passing is enough.
                fromHeader = fromHeader && value >= offset && value + bytes <= quint64(offset) + size;
                fromNote = fromNote && value + bytes <= size;
            }
            if (!plausible)
                continue;
            if (fromHeader || fromNote)
                return true;
            setError(error, QStringLiteral("its directory names bytes outside it"));
            return false;
        }
    }
    // A note where no directory is found is accepted.
    return true;
}

quint32 ExifDirectories::directoriesPastEnd(const QByteArray &note, quint32 offset, bool bigEndian,
                                            const QByteArray &make, QList<QByteArray> *groups)
{
    const std::optional<MakerNoteLayout> layout = MakerNoteLayout::of(note, offset, make);
    // Only layouts with a single base are measured.
    if (!layout || layout->bases.size() != 1)
        return 0;
    const std::optional<bool> order = directoryOrder(note, *layout, bigEndian);
    if (!order)
        return 0;
    const auto *bytes = reinterpret_cast<const uchar *>(note.constData());
    const auto u16 = [&](quint64 at) {
        return *order ? qFromBigEndian<quint16>(bytes + at) : qFromLittleEndian<quint16>(bytes + at);
    };
    const auto u32 = [&](quint64 at) {
        return *order ? qFromBigEndian<quint32>(bytes + at) : qFromLittleEndian<quint32>(bytes + at);
    };
    const qint64 size = note.size();
    qint64 reach = 0;
    for (quint16 i = 0; i < u16(layout->directory); ++i) {
        const quint64 entry = layout->directory + 2 + quint64(i) * 12;
        const auto named = std::find_if(layout->directoryTags.begin(), layout->directoryTags.end(),
                                        [&](const auto &tag) { return tag.first == u16(entry); });
        // An entry names a sub-directory when its type is 13 or the layout lists its tag, and its
        // count is 1.
        if ((u16(entry + 2) != 13 && named == layout->directoryTags.end()) || u32(entry + 4) != 1)
            continue;
        // Its entry count and the link after them.
        const qint64 end = layout->bases.first() + qint64(u32(entry + 8)) + 6;
        // The test end < size + 6 means the directory starts inside the note, and such directories
        // are skipped. For a 500-byte note with base 0 and offset 600, end is 606, so reach
        // becomes 106.
        if (end < size + 6)
            continue;
        reach = std::max(reach, end - size);
        // For each listed tag past the end, the name the layout pairs with it is collected.
        if (groups && named != layout->directoryTags.end())
            groups->append(named->second);
    }
    // The reach is clamped to the largest quint32.
    return quint32(std::min<qint64>(reach, std::numeric_limits<quint32>::max()));
}

} // namespace platform
