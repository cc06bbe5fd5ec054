/*
 * Pulls the raw IPTC records out of a TIFF's first directory or a JPEG's Photoshop resources, so
 * the dates Exiv2 decoded can be checked against them. keepDatesAsWritten walks those raw records
 * alongside Exiv2's parsed IptcData and puts back any date or time whose bytes Exiv2 would write
 * differently.
 */
#include "platform/imaging/IptcRecords.h"

#include "platform/imaging/ExifDirectories.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/JpegMarkers.h"

#include <QHash>
#include <QList>
#include <QtEndian>

namespace platform {

namespace {

constexpr quint16 kIptcTag = 0x83bb;

// The Photoshop resources of a JPEG's APP13 segments, one after the other.
QByteArray photoshopResources(const QByteArray &file)
{
    static const QByteArray signature("Photoshop 3.0\0", 14);
    QByteArray resources;
    JpegMarkers::walk(file, [&](const JpegMarkers::Segment &segment) {
        if (segment.isBare())
            return true;
        if (segment.length < 2 || segment.end() > file.size())
            return false;
        // The segment bytes start with the marker and length (four bytes), and the length counts
        // its own two bytes: a length of 100 leaves 100 - 2 - 14 = 84 bytes of resources.
        if (segment.marker == 0xed && segment.length >= 2 + signature.size()
            && segment.bytes.sliced(4).startsWith(signature))
            resources += segment.bytes.sliced(4 + signature.size(), segment.length - 2 - signature.size());
        return true;
    });
    return resources;
}

} // namespace

QByteArray IptcRecords::inPicture(const QByteArray &file)
{
    if (file.startsWith("II*\0") || file.startsWith(QByteArray("MM\0*", 4))) {
        const ExifDirectories tiff(file);
        QList<ExifDirectories::Entry> entries;
        quint32 next = 0;
        if (!tiff.directory(tiff.firstDirectory(), &entries, &next))
            return {};
        for (const ExifDirectories::Entry &e : entries) {
            if (e.tag == kIptcTag)
                return e.size > 4 ? file.mid(e.value, qsizetype(e.size)) : file.mid(e.at + 8, qsizetype(e.size));
        }
        return {};
    }
    if (!file.startsWith("\xff\xd8"))
        return {};
    const QByteArray resources = photoshopResources(file);
    QByteArray records;
    const auto *data = reinterpret_cast<const Exiv2::byte *>(resources.constData());
    long left = long(resources.size());
    const Exiv2::byte *record = nullptr;
    uint32_t header = 0;
    uint32_t size = 0;
    try {
        while (left > 0 && Exiv2::Photoshop::locateIptcIrb(data, left, &record, &header, &size) == 0) {
            // Bytes from the current position to the end of this record's data; a record claiming
            // more than remains ends the walk.
            const long used = long(record - data) + long(header) + long(size);
            if (used > left)
                break;
            records += QByteArray(reinterpret_cast<const char *>(record + header), qsizetype(size));
            // Resource data is padded to an even length, so a 5-byte record moves on by used + 1.
            left -= used + (size & 1);
            data += used + (size & 1);
        }
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
    }
    return records;
}

void IptcRecords::keepDatesAsWritten(Exiv2::IptcData &iptc, const QByteArray &records)
{
    const auto *bytes = reinterpret_cast<const uchar *>(records.constData());
    QHash<quint32, int> seen;
    qsizetype at = 0;
    while (at + 5 <= records.size() && bytes[at] == 0x1c) {
        const quint16 record = bytes[at + 1];
        const quint16 dataSet = bytes[at + 2];
        const quint16 length = qFromBigEndian<quint16>(bytes + at + 3);
        // A set length with its top bit set is an extended length, which is not followed.
        if (length & 0x8000)
            return; // a length of several bytes: no date is that long
        const QByteArray written = records.mid(at + 5, length);
        at += 5 + length;
        // Counts each record and dataset pair, so the second 2:55 in the bytes is matched with the
        // second such datum in `iptc`.
        const int nth = seen[quint32(record) << 16 | dataSet]++;
        const Exiv2::TypeId type = Exiv2::IptcDataSets::dataSetType(dataSet, record);
        if (type != Exiv2::date && type != Exiv2::time)
            continue;
        int found = 0;
        for (Exiv2::Iptcdatum &datum : iptc) {
            if (datum.record() != record || datum.tag() != dataSet || found++ != nth)
                continue;
            QByteArray encoded(qsizetype(datum.size()), '\0');
            datum.copy(reinterpret_cast<Exiv2::byte *>(encoded.data()), Exiv2::bigEndian);
            // A datum is only replaced when Exiv2's encoding differs from the bytes as written.
            if (encoded != written) {
                Exiv2::StringValue text;
                text.read(written.toStdString());
                datum.setValue(&text);
            }
            break;
        }
    }
}

} // namespace platform
