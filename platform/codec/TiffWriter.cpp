/*
 * Writes a picture, held whole or made band by band, as an RGB or RGBA TIFF with 8-bit samples,
 * Deflate compression with a horizontal predictor, and the export metadata as tags. libtiff writes
 * through callbacks over the caller's QIODevice, which share a Context recording failed writes and
 * the end of the data. Writer opens the file and sets every tag in its constructor, writing the
 * EXIF and GPS directories first so the main directory can point at them. Rows then go in one by
 * one through writeRow, and finish writes the main directory and closes. Both entry points report
 * cancellation, device failures and libtiff's own complaints through fail.
 */
#include "platform/codec/TiffWriter.h"

#include "platform/codec/BandPipeline.h"
#include "platform/codec/CodecErrors.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/PixelRows.h"
#include "platform/imaging/TiffFiles.h"

#include <QIODevice>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include <tiffio.h>

namespace platform {

namespace {

// Handed to libtiff as the client handle of every callback; writeFailed lets fail() report the
// device's own error instead of libtiff's.
struct Context {
    QIODevice *device;
    bool writeFailed = false;
    // The end of what was written, for the encoder's size and seeks from
    // the end: a file's size() flushes its buffer first, and after a failed
    // flush answers 0, so the next strip would go over the header.
    qint64 end = 0;
};

// Passes the device's read count through unchanged, so a device error of -1 reaches libtiff as
// one.
tmsize_t readProc(thandle_t h, void *data, tmsize_t size)
{
    auto *ctx = static_cast<Context *>(h);
    return tmsize_t(ctx->device->read(static_cast<char *>(data), qint64(size)));
}

// A short write counts as a failure: it is flagged for fail(), and -1 tells libtiff. end only ever
// grows, so seeking back to patch a directory never shrinks the size reported.
tmsize_t writeProc(thandle_t h, void *data, tmsize_t size)
{
    auto *ctx = static_cast<Context *>(h);
    const qint64 n = ctx->device->write(static_cast<const char *>(data), qint64(size));
    if (n != qint64(size)) {
        ctx->writeFailed = true;
        return -1;
    }
    ctx->end = std::max(ctx->end, ctx->device->pos());
    return size;
}

// SEEK_CUR is resolved against the device's position and SEEK_END against the tracked end, not the
// device's size. For example, offset 0 from the end with end at 10,000 lands at 10,000. A negative
// target answers -1 without moving.
toff_t seekProc(thandle_t h, toff_t offset, int whence)
{
    auto *ctx = static_cast<Context *>(h);
    qint64 pos = qint64(offset);
    if (whence == SEEK_CUR)
        pos += ctx->device->pos();
    else if (whence == SEEK_END)
        pos += ctx->end;
    if (pos < 0)
        return toff_t(-1);
    // A file's seek first writes out its buffer: failing, it is a failed write.
    if (!ctx->device->seek(pos)) {
        ctx->writeFailed = true;
        return toff_t(-1);
    }
    return toff_t(pos);
}

// The device belongs to the caller and stays open; TIFFClose only ends libtiff's use of it.
int closeProc(thandle_t)
{
    return 0;
}

// Answers the tracked end, never the device's size(), for the reason given at end.
toff_t sizeProc(thandle_t h)
{
    return toff_t(static_cast<Context *>(h)->end);
}

// Declines memory mapping by answering 0.
int mapProc(thandle_t, void **, toff_t *)
{
    return 0;
}

void unmapProc(thandle_t, void *, toff_t) {}

// Sets one Exiv2 value as the libtiff field of the same tag in the current
// directory, in the C types that field takes. Answers false (and sets
// nothing) when libtiff does not know the tag or the value does not fit.
bool setExifField(TIFF *tif, const Exiv2::Exifdatum &datum)
{
    const uint32_t tag = datum.tag();
    const TIFFField *field = TIFFFindField(tif, tag, TIFF_ANY);
    if (!field || TIFFFieldIsAnonymous(field))
        return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    const long count = datum.count();
    if (count <= 0)
        return false;
    // Text goes in as a single C string, and only values that Exiv2 holds as ASCII qualify.
    if (type == TIFF_ASCII) {
        if (datum.typeId() != Exiv2::asciiString)
            return false;
        const std::string text = datum.toString();
        return TIFFSetField(tif, tag, text.c_str()) == 1;
    }
    // How the field wants its values: size is one element's byte width, countSize says whether a
    // 2- or 4-byte count argument comes first, and readCount is the fixed number of values
    // otherwise.
    const int size = TIFFFieldSetGetSize(field);
    const int countSize = TIFFFieldSetGetCountSize(field);
    const int readCount = TIFFFieldReadCount(field);

    // The values as the field's element type.
    std::vector<unsigned char> buffer(size_t(count) * size_t(std::max(size, 1)));
    // Packs each value at the element width, and a width that does not match the type rejects the
    // datum. For example, a SHORT field with three values fills six bytes.
    for (long i = 0; i < count; ++i) {
        unsigned char *p = buffer.data() + size_t(i) * size_t(size);
        switch (type) {
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED:
            if (size != 1)
                return false;
            *p = static_cast<unsigned char>(datum.toLong(i));
            break;
        case TIFF_SHORT:
        case TIFF_SSHORT: {
            if (size != 2)
                return false;
            const uint16_t v = static_cast<uint16_t>(datum.toLong(i));
            std::memcpy(p, &v, 2);
            break;
        }
        case TIFF_LONG:
        case TIFF_SLONG: {
            if (size != 4)
                return false;
            const uint32_t v = static_cast<uint32_t>(datum.toLong(i));
            std::memcpy(p, &v, 4);
            break;
        }
        // Rational and floating fields are stored as float or double according to the element size
        // libtiff asks for, not according to the TIFF type.
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
        case TIFF_DOUBLE:
            if (size == 4) {
                const float v = datum.toFloat(i);
                std::memcpy(p, &v, 4);
            } else if (size == 8) {
                const double v = datum.toFloat(i);
                std::memcpy(p, &v, 8);
            } else {
                return false;
            }
            break;
        default:
            return false;
        }
    }
    const void *values = buffer.data();
    // A variable-count field gets the count first; a 2-byte count caps it at 65,535 values.
    if (countSize == 2)
        return count <= 65535 && TIFFSetField(tif, tag, uint16_t(count), values) == 1;
    if (countSize == 4)
        return TIFFSetField(tif, tag, uint32_t(count), values) == 1;
    // A single-value field takes the value itself rather than a pointer, passed as double, uint32
    // or int to suit the variadic call.
    if (readCount == 1) {
        if (count != 1)
            return false;
        switch (type) {
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
        case TIFF_DOUBLE:
            return TIFFSetField(tif, tag, double(datum.toFloat(0))) == 1;
        case TIFF_LONG:
        case TIFF_SLONG:
            return TIFFSetField(tif, tag, uint32_t(datum.toLong(0))) == 1;
        default:
            return TIFFSetField(tif, tag, int(datum.toLong(0))) == 1;
        }
    }
    // A fixed-length array field takes only the pointer, and only when the datum has exactly that
    // many values.
    if (readCount == count)
        return TIFFSetField(tif, tag, values) == 1;
    return false;
}

// Tags this writer sets itself, or that point at other directories.
bool isOwnTag(uint16_t tag)
{
    // These are skipped when copying IFD0 tags: the constructor sets them itself, and directory
    // offsets copied from the source would point at nothing here.
    switch (tag) {
    case TIFFTAG_SOFTWARE:
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_XMLPACKET:
    case TIFFTAG_RICHTIFFIPTC:
    case TIFFTAG_ICCPROFILE:
    case TIFFTAG_PHOTOSHOP:
        return true;
    default:
        return false;
    }
}

// Writes the EXIF tags of one group as a directory of its own; 0 when none.
uint64_t writeSubDirectory(TIFF *tif, const Exiv2::ExifData &exif, const char *group, bool gps)
{
    // A quick scan comes first, so no empty directory is created for a photo without this group.
    bool any = false;
    for (const Exiv2::Exifdatum &d : exif)
        any = any || d.groupName() == group;
    if (!any)
        return 0;
    // A failed create answers 0, which leaves the main directory without a pointer to this group.
    if ((gps ? TIFFCreateGPSDirectory(tif) : TIFFCreateEXIFDirectory(tif)) != 0)
        return 0;
    int written = 0;
    for (const Exiv2::Exifdatum &d : exif) {
        if (d.groupName() != group)
            continue;
        // Maker notes point into the old file; interoperability is a directory.
        if (d.key() == "Exif.Photo.MakerNote" || d.key() == "Exif.Photo.InteroperabilityTag")
            continue;
        if (setExifField(tif, d))
            ++written;
    }
    uint64_t offset = 0;
    // A directory with no field set is not written. Either way the custom directory is freed, so
    // the main one starts clean.
    if (written == 0 || !TIFFWriteCustomDirectory(tif, &offset))
        offset = 0;
    TIFFFreeDirectory(tif);
    return offset;
}

} // namespace

namespace {

// An open TIFF with every tag of the picture set, ready for its rows.
class Writer
{
public:
    // end starts at the device's current size, so sizeProc and SEEK_END count whatever the device
    // already holds.
    Writer(QIODevice *device, QSize size, bool alpha, const ExportMetadata &metadata)
        : m_ctx{device, false, device->size()}
    {
        const int samples = alpha ? 4 : 3;
        const int w = size.width();
        const int h = size.height();
        const QByteArray xmp = metadata.xmpPacket();
        const QByteArray iptc = metadata.iptcBlob();
        const QByteArray icc = metadata.iccProfile();
        const QByteArray software = metadata.software().toUtf8();

        // Big TIFF only when the plain offsets could overflow.
        const quint64 raw = quint64(w) * quint64(h) * quint64(samples);
        // Worked example: 40,000 × 30,000 RGB is 3.6 billion raw bytes, above 3.5 billion, so the
        // file opens in libtiff's BigTIFF mode, "w8".
        const char *mode = raw > 3'500'000'000ull ? "w8" : "w";
        m_tif = TIFFClientOpen("export", mode, &m_ctx, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                               unmapProc);
        if (!m_tif)
            return;
        TIFF *tif = m_tif;

        // The EXIF and GPS directories go first, so the main directory can point at them.
        const Exiv2::ExifData &exif = metadata.exif();
        const uint64_t exifOffset = writeSubDirectory(tif, exif, "Photo", false);
        const uint64_t gpsOffset = writeSubDirectory(tif, exif, "GPSInfo", true);
        // Writing a custom directory leaves libtiff on it, so a fresh directory is needed before
        // the main tags go in.
        if (exifOffset || gpsOffset)
            TIFFCreateDirectory(tif);

        bool ok = true;
        ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        ok = ok && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        ok = ok && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (alpha) {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // Deflate with horizontal differencing at level 1, the fastest level.
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        ok = ok && TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
        // Strips of about 256 KB compress well and keep memory small.
        const uint32_t rowsPerStrip = uint32_t(std::max<qint64>(1, (256 * 1024) / (qint64(w) * samples)));
        // For example, a 4,000-pixel RGB row is 12,000 bytes, so 262,144 / 12,000 gives 21 rows a
        // strip. A row wider than 256 KB still gets one row, and a picture shorter than a strip
        // gets a single strip.
        ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rowsPerStrip, uint32_t(h)));
        ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        ok = ok && TIFFSetField(tif, TIFFTAG_SOFTWARE, software.constData());
        if (metadata.dpi()) {
            ok = ok && TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(*metadata.dpi()));
            ok = ok && TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(*metadata.dpi()));
            ok = ok && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // The photo's own IFD0 tags (camera, artist, copyright, dates...).
        for (const Exiv2::Exifdatum &d : exif) {
            // Copy failures are ignored here and do not affect ok, so an unsupported photo tag
            // never stops the export. Own tags are skipped so they are not overwritten.
            if (d.groupName() == "Image" && !isOwnTag(d.tag()))
                setExifField(tif, d);
        }
        if (!xmp.isEmpty())
            ok = ok && TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData());
        if (!iptc.isEmpty())
            ok = ok && TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(iptc.size()), iptc.constData());
        if (!icc.isEmpty())
            ok = ok && TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
        if (exifOffset)
            ok = ok && TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(exifOffset));
        if (gpsOffset)
            ok = ok && TIFFSetField(tif, TIFFTAG_GPSIFD, uint64_t(gpsOffset));
        // Any failed required tag leaves the writer unready, and ready() then reports it.
        m_tagsSet = ok;
    }
    ~Writer()
    {
        // finish() clears m_tif, so a finished file is not closed twice. Otherwise closing here
        // runs while m_watch still exists, since members are destroyed after the destructor body.
        if (m_tif)
            TIFFClose(m_tif);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Whether the file could be opened and its tags set; else the error.
    bool ready(Error *error)
    {
        if (m_tif && m_tagsSet)
            return true;
        return fail(error, false);
    }
    bool writeRow(const uchar *row, int y)
    {
        // row must hold width × samples bytes, and with compression libtiff needs the rows in
        // order; 1 means success.
        return TIFFWriteScanline(m_tif, const_cast<uchar *>(row), uint32_t(y), 0) == 1;
    }
    // Writes the directory and closes the file.
    bool finish(Error *error)
    {
        // The file is closed even when the directory write failed, so libtiff never keeps the
        // device.
        const bool ok = TIFFWriteDirectory(m_tif) == 1;
        TIFFClose(m_tif);
        m_tif = nullptr;
        return ok && !m_ctx.writeFailed ? true : fail(error, false);
    }
    bool fail(Error *error, bool cancelled)
    {
        // Cancellation is reported first, then the device's own error, then libtiff's first
        // complaint from m_watch, and a generic message when there was none.
        if (cancelled)
            codecError(error, CodecError::Cancelled, QStringLiteral("The picture was not written: cancelled."));
        else if (m_ctx.writeFailed)
            codecError(error, CodecError::WriteFailed, m_ctx.device->errorString());
        else
            codecError(error, CodecError::EncoderFailed,
                       m_watch.error().isEmpty() ? QStringLiteral("The TIFF encoder failed.")
                                                 : m_watch.module() + QStringLiteral(": ") + m_watch.error());
        return false;
    }

private:
    // Declared before m_watch, which is built from its address.
    Context m_ctx;
    // libtiff's first complaint about the file, from whichever thread writes it.
    TiffFiles::Watch m_watch{&m_ctx};
    TIFF *m_tif = nullptr;
    bool m_tagsSet = false;
};

} // namespace

bool TiffWriter::write(QIODevice *device, const QImage &image, const ExportMetadata &metadata, Error *error,
                       const RowReadHook &hook)
{
    // Alpha is decided once for the whole image, fixing every row at 3 or 4 samples a pixel.
    const bool alpha = PixelRows::hasTransparency(image);
    const int h = image.height();
    std::vector<uchar> row(size_t(image.width()) * size_t(alpha ? 4 : 3));
    Writer writer(device, image.size(), alpha, metadata);
    if (!writer.ready(error))
        return false;
    for (int y = 0; y < h; ++y) {
        // The hook sees rows 1 to h of h, and false cancels before that row is written.
        if (hook && !hook(y + 1, h))
            return writer.fail(error, true);
        if (alpha)
            PixelRows::rgba(image, y, row.data());
        else
            PixelRows::rgb(image, y, row.data());
        if (!writer.writeRow(row.data(), y))
            return writer.fail(error, false);
    }
    return writer.finish(error);
}

bool TiffWriter::writeBands(QIODevice *device, const PictureBands &bands, const ExportMetadata &metadata, Error *error,
                            const RowReadHook &hook)
{
    if (BandPipeline::isEmpty(bands, error))
        return false;
    // The tags are set before any band exists, so alpha comes from the bands' declaration and each
    // band is then checked against it.
    const bool alpha = bands.transparent;
    BandPipeline::TransparencyCheck transparency(bands);
    std::vector<uchar> row(size_t(bands.size.width()) * size_t(alpha ? 4 : 3));
    Writer writer(device, bands.size, alpha, metadata);
    if (!writer.ready(error))
        return false;
    const auto outcome = BandPipeline::run(bands, hook, [&](const QImage &band, int first, BandPipeline::Rows &rows) {
        // A band that disagrees with the declared transparency stops the run, and
        // transparency.wrong turns that into the error below.
        if (!transparency.check(band))
            return false;
        for (int y = 0; y < band.height(); ++y) {
            // Asked before each row; false ends this band and with it the run.
            if (!rows.written())
                return false;
            if (alpha)
                PixelRows::rgba(band, y, row.data());
            else
                PixelRows::rgb(band, y, row.data());
            // first is the band's top row in the picture, so first + y is the absolute scanline.
            if (!writer.writeRow(row.data(), first + y))
                return false;
        }
        return true;
    });
    // Cancellation is checked first, then a transparency mismatch, then any other unfinished run,
    // all before finish writes the directory.
    if (outcome == BandPipeline::Outcome::Cancelled)
        return writer.fail(error, true);
    if (transparency.wrong(outcome, error))
        return false;
    if (outcome != BandPipeline::Outcome::Done)
        return writer.fail(error, false);
    return writer.finish(error);
}

} // namespace platform
