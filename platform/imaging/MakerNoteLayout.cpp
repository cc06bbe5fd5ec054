#include "platform/imaging/MakerNoteLayout.h"

#include <QtEndian>

namespace platform {

namespace {

using Order = MakerNoteLayout::Order;

// The byte order a header names at `at` ("II" or "MM"), else `otherwise`.
Order orderAt(const QByteArray &note, qsizetype at, Order otherwise)
{
    const QByteArray mark = note.mid(at, 2);
    return mark == "II" ? Order::Little : mark == "MM" ? Order::Big : otherwise;
}

bool orderNamedAt(const QByteArray &note, qsizetype at)
{
    const QByteArray mark = note.mid(at, 2);
    return mark == "II" || mark == "MM";
}

MakerNoteLayout layout(quint32 directory, QList<qint64> bases, Order order = Order::Block, bool fixed = false)
{
    MakerNoteLayout l;
    l.directory = directory;
    l.bases = std::move(bases);
    l.order = order;
    l.orderFixed = fixed;
    return l;
}

} // namespace

std::optional<MakerNoteLayout> MakerNoteLayout::of(const QByteArray &note, quint32 offset, const QByteArray &make)
{
    const qint64 fromHeader = -qint64(offset);
    const QByteArray maker = make.trimmed().toUpper();

    // A name (and a byte order) first, then the directory; offsets from the note.
    if (note.startsWith(QByteArray("Apple iOS\0", 10)))
        return layout(14, {0}, orderAt(note, 12, Order::Big), orderNamedAt(note, 12));
    if (note.startsWith(QByteArray("OLYMPUS\0", 8)))
        return layout(12, {0}, orderAt(note, 8, Order::Block), orderNamedAt(note, 8));
    if (note.startsWith(QByteArray("OM SYSTEM\0", 10)))
        return layout(16, {0}, orderAt(note, 12, Order::Block), orderNamedAt(note, 12));
    if (note.startsWith(QByteArray("PENTAX \0", 8)))
        return layout(10, {0}, orderAt(note, 8, Order::Block), orderNamedAt(note, 8));
    // Fujifilm's name is followed by where its directory lies, always little-endian.
    if (note.startsWith("FUJIFILM") || note.startsWith("GENERALE")) {
        if (note.size() < 12)
            return std::nullopt;
        return layout(qFromLittleEndian<quint32>(note.constData() + 8), {0}, Order::Little, true);
    }
    // Nikon's third kind: a TIFF header of its own after the name and version.
    if (note.startsWith(QByteArray("Nikon\0\2", 7))) {
        if (note.size() < 18 || !orderNamedAt(note, 10))
            return std::nullopt;
        const Order order = orderAt(note, 10, Order::Block);
        const auto *first = note.constData() + 14;
        const quint32 directory =
            order == Order::Big ? qFromBigEndian<quint32>(first) : qFromLittleEndian<quint32>(first);
        MakerNoteLayout third = layout(10 + directory, {10}, order, true);
        third.directoryTags = {{0x0011, "NikonPreview"}};
        return third;
    }

    // A name first, offsets from the photo's TIFF header; Nikon's first kind
    // is little-endian.
    if (note.startsWith(QByteArray("Nikon\0\1", 7)))
        return layout(8, {fromHeader}, Order::Little);
    if (note.startsWith(QByteArray("OLYMP\0", 6)) || note.startsWith(QByteArray("EPSON\0", 6)))
        return layout(8, {fromHeader});
    if (note.startsWith(QByteArray("Panasonic\0", 10)) || note.startsWith(QByteArray("SONY DSC \0", 10))
        || note.startsWith(QByteArray("SONY CAM \0", 10)) || note.startsWith("SONY MOBILE"))
        return layout(12, {fromHeader});
    // Pentax's older notes count from either, whichever the camera chose.
    if (note.startsWith(QByteArray("AOC\0", 4)))
        return layout(6, {fromHeader, 0}, orderAt(note, 4, Order::Block), orderNamedAt(note, 4));

    // The directory first, offsets from the photo's TIFF header.
    if (maker.startsWith("CANON")) {
        MakerNoteLayout canon = layout(0, {fromHeader});
        // Canon's own software ends the note with a TIFF header's first bytes
        // and the offset the note had: moved as a whole, its offsets still
        // count from there.
        const QByteArray footer = note.right(8);
        const bool big = footer.startsWith(QByteArray("MM\0*", 4));
        if (note.size() > 8 && (big || footer.startsWith(QByteArray("II*\0", 4)))) {
            const quint32 was = big ? qFromBigEndian<quint32>(footer.constData() + 4)
                                    : qFromLittleEndian<quint32>(footer.constData() + 4);
            if (was != offset)
                canon.movedBase = -qint64(was);
        }
        return canon;
    }
    if (maker.startsWith("NIKON") || maker.startsWith("SONY"))
        return layout(0, {fromHeader});
    return std::nullopt;
}

} // namespace platform
