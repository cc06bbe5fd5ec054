/*
 * Decodes the first picture of a CMYK (separated) TIFF held in memory into a premultiplied ARGB32
 * QImage tagged as sRGB. The constructor opens the file once through TiffFiles and reads its
 * layout with cmykLayout. isCmyk, size and holdsTooLittle answer from that opened state, and read
 * does the decoding. read checks the sample kind, the picture size and that every strip or tile
 * lies inside the data before it allocates anything. It then reads block by block, divides out
 * associated alpha, and turns inks into RGB through a CmykConversion built from the file's
 * embedded ICC profile. When libtiff reports an error, the text kept by the reader's Watch is the
 * one returned.
 */
#include "platform/imaging/TiffCmykReader.h"

#include "platform/imaging/CmykConversion.h"
#include "platform/imaging/DecodeErrors.h"
#include "platform/imaging/ImageBuffer.h"
#include "platform/imaging/TiffFiles.h"

#include <QColorSpace>

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform {

namespace {

using TiffFiles::Tiff;

// What cmykLayout learns of the picture: its size, bits per sample, samples per pixel (inks plus
// extras), and whether a pixel's samples are interleaved or stored in separate planes.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    int alpha = -1;          // the sample holding alpha, if any
    bool associated = false; // the inks premultiplied by it
};

// Fills `layout` and returns true only for a separated picture of exactly four inks of the CMYK
// ink set. Example: five samples with one extra sample of associated alpha give alpha 4 and
// associated true. On false, width, height, bits and planar keep their defaults.
bool cmykLayout(TIFF *tiff, Layout *layout)
{
    uint16_t photometric = 0;
    uint16_t inkSet = INKSET_CMYK;
    uint16_t extraCount = 0;
    uint16_t *extras = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_SEPARATED)
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout->samples);
    // Extras may be absent, leaving extraCount 0 and extras null; the loop below allows for that.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
    // Beside the inks, an alpha channel or others (spot colours, saved
    // selections), which are passed over.
    if (inkSet != INKSET_CMYK || layout->samples < 4 || layout->samples - extraCount != 4)
        return false;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout->width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout->height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout->bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout->planar);
    // The first extra sample that is alpha, wherever it stands among them.
    for (uint16_t i = 0; extras && i < extraCount; ++i) {
        if (extras[i] == EXTRASAMPLE_ASSOCALPHA || extras[i] == EXTRASAMPLE_UNASSALPHA) {
            // Extra samples follow the four inks, so the i-th extra is sample 4 + i. Example:
            // extras {unspecified, unassociated alpha} give alpha 5.
            layout->alpha = 4 + i;
            layout->associated = extras[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }
    return true;
}

// An error of kind Damaged that carries libtiff's first error about this file when one came, and
// otherwise `fallback`, so the message names the deeper cause when libtiff gave one.
Result<QImage> damaged(const TiffFiles::Watch &watch, const char *fallback)
{
    const QString reason = watch.error();
    return describedError(reason.isEmpty() ? QString::fromLatin1(fallback) : reason, int(DecodeError::Damaged));
}

} // namespace

// Everything opened from the data, in member order: bytes is the client handle, the watch
// registers on it, then the file opens and its layout is read. layout must stay declared before
// cmyk, whose initializer writes into it. Members are destroyed in reverse order, so the file
// closes while its watch and bytes still live.
struct TiffCmykReader::Opened {
    explicit Opened(const QByteArray &data)
        : bytes{&data}
        , watch(&bytes)
        , tiff(TiffFiles::open(bytes))
        , cmyk(tiff && cmykLayout(tiff.get(), &layout))
    {
    }

    TiffFiles::Bytes bytes;
    const TiffFiles::Watch watch; // before the file, so it hears its opening
    const Tiff tiff;
    Layout layout;
    const bool cmyk;
};

TiffCmykReader::TiffCmykReader(const QByteArray &data)
    : d(std::make_unique<Opened>(data))
{
}

TiffCmykReader::~TiffCmykReader() = default;

bool TiffCmykReader::isCmyk() const
{
    return d->cmyk;
}

QSize TiffCmykReader::size() const
{
    const Layout &l = d->layout;
    // Both sides must fit an int for QSize; a zero side or a non-CMYK file gives an invalid size.
    return d->cmyk && l.width > 0 && l.height > 0 && l.width <= uint32_t(INT_MAX) && l.height <= uint32_t(INT_MAX)
               ? QSize(int(l.width), int(l.height))
               : QSize();
}

bool TiffCmykReader::holdsTooLittle() const
{
    // False when the data did not open as a TIFF; the whole length of the data bounds what each
    // strip can hold.
    return d->tiff && TiffFiles::holdsTooLittle(d->tiff.get(), quint64(d->bytes.data->size()));
}

Result<QImage> TiffCmykReader::read()
{
    const QByteArray &data = *d->bytes.data;
    const TiffFiles::Watch &watch = d->watch;
    const Tiff &tiff = d->tiff;
    const Layout &l = d->layout;
    // A file that did not open, or is not CMYK, is reported as damaged, with libtiff's error if it
    // gave one.
    if (!d->cmyk)
        return damaged(watch, "not a CMYK TIFF");
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    // Only unsigned 8-bit and 16-bit samples are decoded. Other kinds are reported as a kind not
    // read, naming the bit count, and not as damage.
    if ((l.bits != 8 && l.bits != 16) || format != SAMPLEFORMAT_UINT)
        return describedError(
            QStringLiteral("It is a CMYK TIFF of %1 bits a sample, which is not read here.").arg(l.bits),
            int(DecodeError::KindNotRead));
    // Width is held to INT_MAX / 4 so that an ARGB32 row, at four bytes a pixel, fits an int.
    if (l.width == 0 || l.height == 0 || l.width > uint32_t(INT_MAX / 4) || l.height > uint32_t(INT_MAX))
        return damaged(watch, "bad picture size");

    uint32_t count = 0;
    const void *profile = nullptr;
    QByteArray icc;
    // Only an embedded profile with bytes is copied; otherwise icc stays empty.
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &count, &profile) && profile && count > 0)
        icc = QByteArray(static_cast<const char *>(profile), qsizetype(count));
    // Built once for the whole picture, from the profile (possibly empty) and the sample depth.
    const std::shared_ptr<const CmykConversion> inks = CmykConversion::make(icc, l.bits, false);

    // The data must be there before anything its size is allocated: every
    // strip or tile inside the file, and together no more squeezed than any
    // compression manages.
    constexpr quint64 kMostSqueezed = quint64(1) << 16;
    const quint64 size = quint64(data.size());
    quint64 coded = 0;
    const bool tiled = TIFFIsTiled(tiff.get());
    // Strips and tiles share libtiff's strile numbering, which covers every plane.
    const uint32_t striles = tiled ? TIFFNumberOfTiles(tiff.get()) : TIFFNumberOfStrips(tiff.get());
    for (uint32_t strile = 0; strile < striles; ++strile) {
        const quint64 at = TIFFGetStrileOffset(tiff.get(), strile);
        const quint64 bytes = TIFFGetStrileByteCount(tiff.get(), strile);
        // A strile of no bytes, or one that starts or ends past the data, stops decoding before
        // anything is allocated. Writing the check as bytes > size - at keeps at + bytes from
        // overflowing.
        if (bytes == 0 || at > size || bytes > size - at)
            return damaged(watch, "truncated image data");
        coded += bytes;
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    // The unpacked size of every sample, extras included. Example: 1000 × 1000 pixels with five
    // 16-bit samples is 10,000,000 bytes. Deflate-coded striles totalling 100 bytes allow at most
    // 100 × 65536 = 6,553,600, so the file is refused as truncated. Uncompressed striles must hold
    // every byte.
    const quint64 pixelBytes = quint64(l.width) * l.height * l.samples * (l.bits / 8);
    if (coded * (compression == COMPRESSION_NONE ? 1 : kMostSqueezed) < pixelBytes)
        return damaged(watch, "truncated image data");

    // A null image means the allocation failed, and that is reported as too large rather than as
    // damaged data.
    QImage image = ImageBuffer::allocate(int(l.width), int(l.height), QImage::Format_ARGB32);
    if (image.isNull())
        return describedError(QStringLiteral("picture too large for memory"), int(DecodeError::Damaged));

    // The picture comes in blocks: strips the whole width, or tiles.
    uint32_t blockWidth = l.width;
    uint32_t blockHeight = 0;
    if (tiled) {
        TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &blockWidth);
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &blockHeight);
    } else {
        // The default rows per strip covers the whole picture, and a strip may claim more rows
        // than exist, so the strip height is cut to the picture's.
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &blockHeight);
        blockHeight = std::min(blockHeight, l.height);
    }
    // A tile may reach past the picture, but not by more than writers round up to.
    constexpr uint32_t kLargestTile = 4096;
    // Example: a 100 × 100 picture in 256 × 256 tiles passes, since the bound is max(100, 4096);
    // tiles 8192 wide are refused.
    if (blockWidth == 0 || blockHeight == 0 || blockWidth > std::max(l.width, kLargestTile)
        || blockHeight > std::max(l.height, kLargestTile))
        return damaged(watch, "bad strip or tile size");
    // In planes, only the inks' and the alpha's are read.
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? (l.alpha >= 0 ? l.alpha + 1 : 4) : 1;
    const int perPlane = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples; // samples a pixel in each plane
    const qsizetype sampleBytes = l.bits / 8;
    // Bytes in one row of a block in one plane. Example: interleaved, five 16-bit samples, 256
    // wide gives 256 × 5 × 2 = 2560.
    const qsizetype blockRowBytes = qsizetype(blockWidth) * perPlane * sampleBytes;
    const tmsize_t blockBytes = tiled ? TIFFTileSize(tiff.get()) : TIFFStripSize(tiff.get());
    // Every row that the reads and the sample lambda index must fit inside the buffer libtiff
    // fills.
    if (blockBytes <= 0 || blockRowBytes * qsizetype(blockHeight) > blockBytes)
        return damaged(watch, "bad strip or tile size");
    // A strip or tile as large as the header says, which a damaged one may overstate.
    std::vector<std::vector<uchar>> blocks(static_cast<size_t>(planes));
    std::vector<uchar> row;
    std::vector<QRgb> colours;
    try {
        for (auto &block : blocks)
            block.resize(size_t(blockBytes));
        // Holds four inks a pixel at the sample depth, as handed to CmykConversion; colours
        // receives the RGB it gives back.
        row.resize(size_t(blockWidth) * 4 * size_t(sampleBytes));
        colours.resize(blockWidth);
    } catch (const std::bad_alloc &) {
        return describedError(QStringLiteral("picture too large for memory"), int(DecodeError::Damaged));
    }
    // Opaque 8-bit inks are gathered in the picture's own pixels and turned
    // into colours at the end, on every core.
    const bool inPlace = sampleBytes == 1 && l.alpha < 0;

    // Blocks are visited one band of rows at a time, and left to right within a band for tiles. A
    // strip spans the full width, so the inner loop then runs once.
    for (uint32_t top = 0; top < l.height; top += blockHeight) {
        const uint32_t rows = std::min(blockHeight, l.height - top);
        for (uint32_t left = 0; left < l.width; left += blockWidth) {
            const uint32_t columns = std::min(blockWidth, l.width - left);
            for (int plane = 0; plane < planes; ++plane) {
                // Locates the block that holds the pixel at (left, top) in this plane.
                const uint32_t block = tiled ? TIFFComputeTile(tiff.get(), left, top, 0, uint16_t(plane))
                                             : TIFFComputeStrip(tiff.get(), top, uint16_t(plane));
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tiff.get(), block, blocks[size_t(plane)].data(), blockBytes)
                          : TIFFReadEncodedStrip(tiff.get(), block, blocks[size_t(plane)].data(), blockBytes);
                // A tile is always coded at full height, but a strip only for the rows left.
                // Example: height 100 in strips of 16 leaves 4 rows for the last strip, which then
                // needs only 4 × blockRowBytes.
                if (got < blockRowBytes * qsizetype(tiled ? blockHeight : rows))
                    return damaged(watch, "damaged image data");
            }
            // A sample of the pixel at `x` of the block's row `y`, scaled to 16 bits.
            const auto sample = [&](uint32_t y, uint32_t x, int s) -> quint32 {
                // Planar data keeps sample s in plane s at offset x. Interleaved data keeps it at
                // x × samples + s in plane 0.
                const int plane = planes > 1 ? s : 0;
                const qsizetype at =
                    qsizetype(y) * blockRowBytes + (qsizetype(x) * perPlane + (planes > 1 ? 0 : s)) * sampleBytes;
                const uchar *p = blocks[size_t(plane)].data() + at;
                // An 8-bit sample is widened by × 257, so 255 becomes 65535 and 128 becomes 32896,
                // putting both depths on one scale.
                return sampleBytes == 2 ? quint32(*reinterpret_cast<const quint16 *>(p)) : quint32(*p) * 257;
            };
            for (uint32_t y = 0; y < rows; ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(int(top + y))) + left;
                // Pixels of the four inks alone are already in the picture's order.
                if (inPlace && planes == 1 && l.samples == 4) {
                    std::memcpy(line, blocks[0].data() + qsizetype(y) * blockRowBytes, size_t(columns) * 4);
                    continue;
                }
                for (uint32_t x = 0; x < columns; ++x) {
                    // Without alpha, every pixel is fully opaque.
                    const quint32 a = l.alpha >= 0 ? sample(y, x, l.alpha) : 65535;
                    for (int s = 0; s < 4; ++s) {
                        quint32 v = sample(y, x, s);
                        // Premultiplied inks: as much ink again where the pixel is partly clear.
                        if (l.associated && a > 0 && a < 65535)
                            v = std::min<quint32>(65535, (v * 65535 + a / 2) / a);
                        if (sampleBytes == 2)
                            reinterpret_cast<quint16 *>(row.data())[x * 4 + uint32_t(s)] = quint16(v);
                        else
                            row[x * 4 + uint32_t(s)] = uchar(v / 257);
                    }
                    // Only alpha goes into the pixel's top byte here, scaled back to 8 bits with
                    // rounding: 65535 gives 255 and 32768 gives 128.
                    line[x] = quint32((a * 255 + 32767) / 65535) << 24;
                }
                // In the in-place case the gathered inks fill the whole pixel, and convertInPlace
                // turns them into colours after the loop.
                if (inPlace) {
                    std::memcpy(line, row.data(), size_t(columns) * 4);
                    continue;
                }
                inks->toRgb(row.data(), colours.data(), int(columns));
                // RGB comes from the conversion, and alpha is kept from the pass above.
                for (uint32_t x = 0; x < columns; ++x)
                    line[x] = (colours[x] & 0x00ffffffu) | (line[x] & 0xff000000u);
            }
        }
    }
    if (inPlace)
        inks->convertInPlace(image);
    // Opaque pixels are premultiplied as they are.
    if (l.alpha < 0)
        image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    else
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

} // namespace platform
