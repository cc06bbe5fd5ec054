// Reading a picture's metadata from its bytes or its file.
#include "platform/imaging/ImageMetadata.h"

#include "platform/AllocationWatch.h"
#include "platform/FileBytes.h"
#include "platform/imaging/ExifDirectories.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/HeifDecoder.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/ImageMetadataPrivate.h"
#include "platform/imaging/IptcRecords.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/PsdReader.h"
#include "platform/imaging/XmpPacket.h"

#include <QtEndian>

namespace platform {

namespace {

// The resolution a format's own header carries (JFIF, PNG pHYs, PSD).
struct Density {
    double x = 0;
    double y = 0;
};

Density jfifDensity(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return {};
        const uchar marker = p[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image
            return {};
        const int len = qFromBigEndian<quint16>(p + i + 2);
        if (len < 2 || i + 2 + len > n)
            return {};
        if (marker == 0xE0 && len >= 16 && memcmp(p + i + 4, "JFIF\0", 5) == 0) {
            const uchar units = p[i + 11];
            const double xd = qFromBigEndian<quint16>(p + i + 12);
            const double yd = qFromBigEndian<quint16>(p + i + 14);
            if (xd <= 0 || yd <= 0)
                return {};
            if (units == 1)
                return {xd, yd};
            if (units == 2)
                return {xd * 2.54, yd * 2.54};
            return {};
        }
        i += 2 + len;
    }
    return {};
}

Density pngDensity(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 8;
    while (i + 12 <= n) {
        const quint32 len = qFromBigEndian<quint32>(p + i);
        if (len > quint32(n - i - 12))
            return {};
        if (memcmp(p + i + 4, "pHYs", 4) == 0 && len >= 9) {
            const double xd = qFromBigEndian<quint32>(p + i + 8);
            const double yd = qFromBigEndian<quint32>(p + i + 12);
            if (p[i + 16] == 1 && xd > 0 && yd > 0)
                return {xd * 0.0254, yd * 0.0254};
            return {};
        }
        if (memcmp(p + i + 4, "IDAT", 4) == 0)
            return {};
        i += 12 + qsizetype(len);
    }
    return {};
}

Density formatDensity(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8"))
        return jfifDensity(data);
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return pngDensity(data);
    if (PsdReader::canRead(data)) {
        const PsdReader::Resources r = PsdReader::readResources(data);
        return {r.dpiX, r.dpiY};
    }
    return {};
}

// Exiv2 says where a maker note it understood began ("Exif.MakerNote.Offset",
// from the TIFF header, and the byte order it was read in); for a note it
// left as bytes the EXIF block says it, so an export can put either back
// where its own offsets expect it.
void noteWhereTheMakerNoteLies(Exiv2::ExifData &exif, const QByteArray &block)
{
    const auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
    if (note == exif.end() || exif.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset")) != exif.end() || block.isEmpty())
        return;
    const ExifDirectories directories(block);
    quint32 offset = 0;
    quint32 size = 0;
    if (!directories.makerNote(&offset, &size) || size != quint32(note->size()))
        return;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    note->copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::invalidByteOrder);
    if (block.mid(offset, size) != bytes)
        return;
    exif["Exif.MakerNote.Offset"] = uint32_t(offset);
    exif["Exif.MakerNote.ByteOrder"] = std::string(directories.isBigEndian() ? "MM" : "II");
}

// The photo's XMP packet into `xmp`, where Exiv2 has not read it already:
// a packet it refuses for a repeated property is read without the repeats.
void readXmp(Exiv2::XmpData &xmp, QStringList &bareNamespaces, QString &leftOut, const QByteArray &packet)
{
    if (packet.isEmpty())
        return;
    bareNamespaces = XmpPacket::bareNamespaces(packet);
    if (!xmp.empty())
        return;
    try {
        const AllocationWatch watch;
        if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) == 0)
            return;
        // The toolkit tells memory that ran out as a refused packet.
        watch.throwIfAnyFailed();
        QStringList repeated;
        const QByteArray kept = XmpPacket::withoutRepeatedProperties(packet, &repeated);
        if (!repeated.isEmpty() && Exiv2::XmpParser::decode(xmp, kept.toStdString()) == 0) {
            leftOut = QStringLiteral("The photo's XMP repeats %1: only the first value of each is kept.")
                          .arg(repeated.join(QStringLiteral(", ")));
            return;
        }
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
    }
    xmp.clear();
    leftOut = QStringLiteral("The photo's XMP could not be read and is left out.");
}

QByteArray toByteArray(const Exiv2::DataBuf *buf)
{
    if (!buf || !buf->pData_ || buf->size_ <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char *>(buf->pData_), buf->size_);
}

} // namespace

ImageMetadata ImageMetadata::fromData(const QByteArray &data)
{
    initializeExiv2();
    // Memory that runs out refuses the read, though Exiv2 caught it: the
    // metadata would be wanting (the orientation with it), not damaged.
    const AllocationWatch watch;
    ImageMetadata m;
    m.ensure();
    Private *p = m.d.data();

    if (HeifDecoder::canDecode(data)) {
        // Exiv2 0.27 misses the metadata items of many HEIF writers; libheif finds them.
        const HeifDecoder::MetadataBlocks blocks = HeifDecoder::readMetadata(data);
        try {
            if (!blocks.exif.isEmpty())
                Exiv2::ExifParser::decode(p->exif, reinterpret_cast<const Exiv2::byte *>(blocks.exif.constData()),
                                          uint32_t(blocks.exif.size()));
            noteWhereTheMakerNoteLies(p->exif, blocks.exif);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            p->exif.clear();
            p->xmp.clear();
        }
        readXmp(p->xmp, p->xmpBareNamespaces, p->xmpLeftOut, blocks.xmp);
        p->icc = blocks.icc;
        p->pixelSize = blocks.size;
        watch.throwIfAnyFailed();
        return m;
    }

    try {
        const auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(data.constData()), long(data.size()));
        if (image.get()) {
            image->readMetadata();
            exiv2HookForTesting("read");
            p->exif = image->exifData();
            if (p->exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")) != p->exif.end())
                noteWhereTheMakerNoteLies(p->exif, ExifDirectories::inPicture(data));
            p->iptc = image->iptcData();
            if (!p->iptc.empty())
                IptcRecords::keepDatesAsWritten(p->iptc, IptcRecords::inPicture(data));
            p->xmp = image->xmpData();
            if (!image->xmpPacket().empty()) {
                const QByteArray packet = XmpPacket::inPicture(data);
                readXmp(p->xmp, p->xmpBareNamespaces, p->xmpLeftOut,
                        packet.isEmpty() ? QByteArray::fromStdString(image->xmpPacket()) : packet);
            }
            if (image->iccProfileDefined())
                p->icc = toByteArray(image->iccProfile());
            if (image->pixelWidth() > 0 && image->pixelHeight() > 0)
                p->pixelSize = QSize(image->pixelWidth(), image->pixelHeight());
        }
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        // Unknown or damaged container: no metadata, the picture may still decode.
        p->exif.clear();
        p->iptc.clear();
        p->xmp.clear();
    }
    const Density density = formatDensity(data);
    p->formatDpiX = density.x;
    p->formatDpiY = density.y;
    if (PsdReader::canRead(data)) {
        // Exiv2 0.27 opens no large document (PSB): its resources hold the same metadata.
        const PsdReader::Resources r = PsdReader::readResources(data);
        if (p->icc.isEmpty())
            p->icc = r.icc;
        // Each block on its own: a damaged one costs only itself.
        const auto decode = [](const auto &parse) {
            try {
                parse();
            } catch (const std::bad_alloc &) {
                throw;
            } catch (const std::exception &) {
            }
        };
        const auto *exif = reinterpret_cast<const Exiv2::byte *>(r.exif.constData());
        const auto *iptc = reinterpret_cast<const Exiv2::byte *>(r.iptc.constData());
        if (p->exif.empty() && !r.exif.isEmpty())
            decode([&] { Exiv2::ExifParser::decode(p->exif, exif, uint32_t(r.exif.size())); });
        if (p->iptc.empty() && !r.iptc.isEmpty())
            decode([&] {
                Exiv2::IptcParser::decode(p->iptc, iptc, uint32_t(r.iptc.size()));
                IptcRecords::keepDatesAsWritten(p->iptc, r.iptc);
            });
        if (p->xmp.empty())
            readXmp(p->xmp, p->xmpBareNamespaces, p->xmpLeftOut, r.xmp);
        if (!p->pixelSize.isValid() || p->pixelSize.isEmpty())
            p->pixelSize = ImageDecoder::headerSize(data);
    }
    watch.throwIfAnyFailed();
    return m;
}

namespace {

// How much of a JPEG holds its metadata: all of it comes before the first
// scan. More than `data` holds when more must be read; 0 when its markers
// lead to no scan (the whole file is read then).
qint64 jpegHeadLength(const QByteArray &data)
{
    qint64 head = -1;
    qint64 next = 2;
    JpegMarkers::walk(data, [&](const JpegMarkers::Segment &segment) {
        if (segment.marker == 0xd8 || segment.marker == 0xd9 || (!segment.isBare() && segment.length < 2))
            head = 0;
        else if (segment.marker == 0xda)
            head = segment.end();
        next = segment.end();
        return head < 0;
    });
    if (head >= 0)
        return head;
    // The walk stopped at a byte that begins no marker, or where the bytes
    // end (past fill bytes): then more must be read.
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    while (next + 4 <= data.size() && p[next] == 0xff && p[next + 1] == 0xff)
        ++next;
    return next + 4 > data.size() ? next + 4 : 0;
}

} // namespace

ImageMetadata ImageMetadata::fromFile(const QString &path)
{
    // A JPEG's compressed pixels, most of the file, are not read for it.
    qint64 wanted = qint64(256) << 10;
    QByteArray data;
    for (;;) {
        Result<QByteArray> read = FileBytes::read(path, wanted);
        if (!read.ok())
            return {};
        data = std::move(read).value();
        if (wanted < 0 || data.size() < wanted)
            break;
        const qint64 head = data.startsWith("\xFF\xD8\xFF") ? jpegHeadLength(data) : 0;
        if (head > 0 && head <= data.size())
            break;
        wanted = head > 0 ? std::max(head, wanted * 2) : -1;
    }
    ImageMetadata m = fromData(data);
    m.expandWithAttributesOfItemAtPath(path);
    return m;
}

} // namespace platform
