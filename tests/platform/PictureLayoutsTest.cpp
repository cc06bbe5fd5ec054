// One picture stored in every layout a kind of file can give it decodes to
// one picture: the layout is how the file keeps it, not what it shows.
#include "platform/imaging/ImageDecoder.h"
#include "support/ImagingTools.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

using platform::ImageDecoder;

namespace {

// Odd sizes, so tiles reach past the picture's right and bottom edges.
constexpr int kWidth = 45;
// Odd sizes give partial blocks at the edges. With 16-pixel tiles, 45 x 27 needs 3 tile columns
// and 2 tile rows, which cover 48 x 32 pixels. With 5-row strips it needs 6 strips, and the last
// holds only 2 rows.
constexpr int kHeight = 27;

// Gives each of the four inks a value from 0 to 255, and channel must be 0 to 3. Channel 0 ramps
// across x, channel 1 ramps down y, channel 2 is (x+y)*9 mod 256, and channel 3 is a checker of 60
// or 0 in 5 x 4 cells. For example, at (22, 13) the values are 127, 127, 315&255 = 59, and 60,
// since 4+3 is odd.
unsigned ink(int x, int y, int channel)
{
    const unsigned values[4] = {unsigned(x * 255 / (kWidth - 1)), unsigned(y * 255 / (kHeight - 1)),
                                unsigned((x + y) * 9) & 255, (x / 5 + y / 4) % 2 ? 60u : 0u};
    return values[channel];
}

// One way of storing the picture in a TIFF. The defaults give 8-bit samples, contiguous, with no
// extra samples, uncompressed, in 5-row strips.
struct Layout {
    // Either 8 or 16; value() widens 8-bit values by 257 for 16.
    int bits = 8;
    // When true, each sample gets its own plane, so every block written holds a single sample per
    // pixel.
    bool planes = false;
    std::vector<uint16_t> extras; // what each sample beyond the inks holds
    uint16_t compression = COMPRESSION_NONE;
    int tile = 0; // the side of square tiles; none: strips of 5 rows
};

// Writes ink() and the extra samples as a separated (CMYK) TIFF in the given layout to a scratch
// file. It returns the file's bytes, or an empty array if the file can't be reopened.
QByteArray tiffIn(const Layout &l)
{
    const QString path = testsupport::scratchFile(QStringLiteral("tif"));
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    // The four inks come first and the extras after them, so extras of {unspecified, unspecified,
    // associated alpha} give 7 samples.
    const int samples = 4 + int(l.extras.size());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // Only these codecs are given the horizontal predictor; uncompressed, PackBits and JPEG files
    // are written without one.
    if (l.compression == COMPRESSION_LZW || l.compression == COMPRESSION_ADOBE_DEFLATE
        || l.compression == COMPRESSION_ZSTD || l.compression == COMPRESSION_LZMA)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (!l.extras.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(l.extras.size()), l.extras.data());
    // Strips span the whole width, so each row of blocks holds one strip; tiles split it into
    // columns of tile width.
    const int tileSide = l.tile ? l.tile : kWidth;
    // JPEG's strips are whole rows of its 8 x 8 blocks.
    const int blockRows = l.tile ? l.tile : l.compression == COMPRESSION_JPEG ? 8 : 5;
    if (l.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, blockRows);
    }
    // Alpha is clear in the first column, opaque elsewhere; other channels hold anything.
    const auto value = [&](int x, int y, int s) -> unsigned {
        // An unspecified extra gets a pattern from position and sample index. Every other extra
        // kind is alpha: 0 in column 0 and 255 elsewhere. At 16 bits, 255 * 257 = 65535, so full
        // 8-bit maps to full 16-bit.
        const unsigned v = s < 4                                                ? ink(x, y, s)
                           : l.extras[size_t(s - 4)] == EXTRASAMPLE_UNSPECIFIED ? unsigned(x * 7 + y * 13 + s) & 255
                                                                                : 255u * unsigned(x > 0);
        return l.bits == 16 ? v * 257 : v;
    };
    // Planar files loop over every sample, with one sample per pixel in each block; contiguous
    // files loop once with all samples interleaved.
    const int planes = l.planes ? samples : 1;
    const int perPixel = l.planes ? 1 : samples;
    // Gives 1 byte per sample for 8 bits and 2 for 16.
    const size_t sampleBytes = size_t(l.bits / 8);
    // libtiff computes the size of a whole tile or strip from the fields set above, so those
    // fields must already be set when this runs.
    const tmsize_t blockBytes = l.tile ? TIFFTileSize(t) : TIFFStripSize(t);
    std::vector<uchar> block(static_cast<size_t>(blockBytes));
    for (int plane = 0; plane < planes; ++plane) {
        for (int top = 0; top < kHeight; top += blockRows) {
            for (int left = 0; left < kWidth; left += tileSide) {
                // Zeroing keeps the parts of edge tiles beyond the picture from holding samples
                // left from the previous block.
                std::fill(block.begin(), block.end(), 0);
                // Both bounds stop at the picture's edge, so edge blocks fill only their covered
                // part.
                for (int y = 0; y < blockRows && top + y < kHeight; ++y)
                    for (int x = 0; x < tileSide && left + x < kWidth; ++x)
                        for (int s = 0; s < perPixel; ++s) {
                            const unsigned v = value(left + x, top + y, l.planes ? plane : s);
                            // The offset is row-major within the block, with tileSide pixels per
                            // row. For 8-bit contiguous data with 4 samples and a tile side of 16,
                            // sample 3 of pixel (2, 1) lands at ((1*16+2)*4+3)*1 = 75.
                            const size_t at = ((size_t(y) * size_t(tileSide) + size_t(x)) * size_t(perPixel)
                                               + size_t(s)) * sampleBytes;
                            // 16-bit samples go in as two bytes; 8-bit ones store just the low
                            // byte.
                            const uint16_t wide = uint16_t(v);
                            if (sampleBytes == 2)
                                std::memcpy(&block[at], &wide, 2);
                            else
                                block[at] = uchar(v);
                        }
                // Tiles are always written whole, but the last strip is shorter. A 5-row strip
                // starting at top 25 covers min(5, 2) = 2 rows, and TIFFVStripSize gives the bytes
                // for exactly that many rows.
                const tmsize_t bytes = l.tile ? blockBytes : TIFFVStripSize(t, std::min(blockRows, kHeight - top));
                // The block's top-left corner and plane are turned into libtiff's tile or strip
                // index.
                if (l.tile)
                    TIFFWriteEncodedTile(t, TIFFComputeTile(t, uint32_t(left), uint32_t(top), 0, uint16_t(plane)),
                                         block.data(), bytes);
                else
                    TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, uint32_t(top), uint16_t(plane)), block.data(), bytes);
            }
        }
    }
    // Closing writes the directory, so the file must be closed before its bytes are read back.
    TIFFClose(t);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Runs 2 depths x 2 planar modes x 7 extra sets x 6 codecs x 2 tilings = 336 layouts, less those
// whose codec libtiff lacks. Each decode must match the first decode of the same depth.
TEST(TiffLayouts, EveryLayoutOfOneCmykPictureDecodesToThatPicture)
{
    // Covers no extras, either kind of alpha alone, unspecified samples alone, and alpha placed
    // before or after unspecified samples.
    const std::vector<std::vector<uint16_t>> extras = {
        {},
        {EXTRASAMPLE_UNASSALPHA},
        {EXTRASAMPLE_ASSOCALPHA},
        {EXTRASAMPLE_UNSPECIFIED},
        {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED},
        {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED},
        {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_ASSOCALPHA},
    };
    // Indexed by bits / 16, so 8 bits gives 0 and 16 gives 1.
    QImage first[2]; // of 8 and of 16 bits
    for (const int bits : {8, 16})
        for (const bool planes : {false, true})
            for (const auto &extra : extras)
                for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                                   COMPRESSION_PACKBITS, COMPRESSION_ZSTD, COMPRESSION_LZMA})
                    for (const int tile : {0, 16}) {
                        if (!TIFFIsCODECConfigured(compression))
                            continue;
                        const Layout layout{bits, planes, extra, compression, tile};
                        SCOPED_TRACE(testing::Message() << bits << " bits, planes " << planes << ", extra samples "
                                                        << extra.size() << (extra.empty() ? 0 : extra[0])
                                                        << ", compression " << compression << ", tile " << tile);
                        const ImageDecoder::Result r = ImageDecoder::decode(tiffIn(layout));
                        ASSERT_FALSE(r.image.isNull()) << r.error.description.toStdString();
                        // Alpha is read wherever it stands among the extra samples.
                        const bool alpha = std::any_of(extra.begin(), extra.end(), [](int e) { return e != 0; });
                        EXPECT_EQ(qAlpha(r.image.pixel(0, 0)), alpha ? 0 : 255);
                        // The first layout decoded at each depth becomes the reference, so that
                        // layout is compared with itself.
                        QImage &same = first[bits / 16];
                        if (same.isNull())
                            same = r.image;
                        // Column 0 is left out because its alpha differs between layouts with and
                        // without alpha.
                        const QRect opaque(1, 0, kWidth - 1, kHeight);
                        EXPECT_EQ(testsupport::worstChannelDifference(r.image.copy(opaque), same.copy(opaque)), 0);
                    }
    // Samples of 16 bits are the same inks, to within rounding.
    EXPECT_LE(testsupport::worstChannelDifference(first[0], first[1]), 2);

    // JPEG's coding is lossy: near the picture, in strips or tiles.
    for (const int tile : {0, 16}) {
        // 8-bit contiguous data with no extras, as either strips of 8 rows or 16-pixel tiles,
        // compared with the 8-bit reference.
        const ImageDecoder::Result r = ImageDecoder::decode(tiffIn({8, false, {}, COMPRESSION_JPEG, tile}));
        ASSERT_FALSE(r.image.isNull()) << r.error.description.toStdString();
        EXPECT_LE(testsupport::worstChannelDifference(r.image, first[0]), 40);
    }

    // Damaged coded data is refused with libtiff's reason ("Using code not yet in table").
    QByteArray damaged = tiffIn({8, false, {}, COMPRESSION_LZW, 0});
    // Replaces 200 bytes from offset 16 with 0xff, keeping the size; the 8-byte header before that
    // offset stays whole.
    damaged.replace(16, 200, QByteArray(200, '\xff'));
    const ImageDecoder::Result r = ImageDecoder::decode(damaged);
    EXPECT_TRUE(r.image.isNull());
    EXPECT_FALSE(r.error.description.isEmpty());
    // The error must carry libtiff's own message, not the decoder's generic wording.
    EXPECT_NE(r.error.description, QStringLiteral("damaged image data")) << "rather than libtiff's reason";
}

namespace {

// A grey or RGB TIFF of the given samples as libtiff writes it (`mode`:
// "w" little-endian, "wb" big-endian, "w8" BigTIFF).
QString plainTiff(const char *mode, int width, int height, int samples, int bits, int format = SAMPLEFORMAT_UINT)
{
    const QString path = testsupport::scratchFile(QStringLiteral("tif"));
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), mode);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    // The whole picture is one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    // Rows are zero-filled and sized in whole bytes, with one byte to spare. Nine 12-bit samples
    // need 13.5 bytes and get 9*12/8+1 = 14. Depths below 8 count as 8, so five 1-bit samples get
    // 6.
    std::vector<uchar> row(size_t(width) * size_t(samples) * size_t(std::max(bits, 8)) / 8 + 1);
    for (int y = 0; y < height; ++y)
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    TIFFClose(t);
    return path;
}

} // namespace

// What the header says comes from the first directory as libtiff reads it,
// for each byte order and BigTIFF, the bits in the entry or where it points;
// samples nothing here reads are told apart.
TEST(TiffLayouts, TheHeaderGivesSizeBitsAndWhetherTheKindIsRead)
{
    // A width of 70000 does not fit in 16 bits. The last two cases, 12-bit grey and 32-bit
    // unsigned integer RGB, are kinds expected to be unread, while 32-bit float RGB is read.
    const struct {
        QString path;
        QSize size;
        int bits;
        bool read;
    } cases[] = {
        {plainTiff("w", 31, 17, 3, 8), {31, 17}, 8, true},
        {plainTiff("wb", 31, 17, 3, 16), {31, 17}, 16, true},
        {plainTiff("w8", 70000, 2, 1, 16), {70000, 2}, 16, true},
        {plainTiff("wb8", 5, 3, 1, 1), {5, 3}, 1, true},
        {plainTiff("w", 9, 4, 3, 32, SAMPLEFORMAT_IEEEFP), {9, 4}, 32, true},
        {plainTiff("w", 9, 4, 1, 12), {9, 4}, 12, false},
        {plainTiff("wb", 9, 4, 3, 32), {9, 4}, 32, false},
    };
    for (const auto &c : cases) {
        const ImageDecoder::FileHeader header = ImageDecoder::readHeader(c.path);
        EXPECT_EQ(header.size, c.size) << c.path.toStdString();
        EXPECT_EQ(header.bitsPerChannel, c.bits) << c.path.toStdString();
        EXPECT_EQ(header.kindNotRead, !c.read) << c.path.toStdString();
    }
}

namespace {

// restartRows is libjpeg's restart_in_rows, 0 meaning no restart markers.
struct JpegLayout {
    bool progressive = false;
    int restartRows = 0;
    bool optimized = false;
};

// The inks' picture as colours, or its inks (Adobe's inverted ones when `adobe`).
QByteArray jpegIn(const JpegLayout &l, bool cmyk = false, bool adobe = false)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // libjpeg's standard error handler ends the process on a fatal error rather than returning.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *bytes = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output with malloc and updates bytes and size; the buffer is copied
    // and freed at the end.
    jpeg_mem_dest(&c, &bytes, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = cmyk ? 4 : 3;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // jpeg_set_defaults chooses settings from in_color_space, so the colour space must be set
    // first, and later settings override it.
    jpeg_set_defaults(&c);
    // Quality 95, with tables forced to baseline range.
    jpeg_set_quality(&c, 95, TRUE);
    c.write_Adobe_marker = adobe;
    c.restart_in_rows = l.restartRows;
    c.optimize_coding = l.optimized;
    if (l.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Sized for four components, so the same row serves RGB and CMYK.
    std::vector<uchar> row(size_t(kWidth) * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            for (int s = 0; s < c.input_components; ++s)
                row[size_t(x * c.input_components + s)] = uchar(adobe ? 255 - ink(x, y, s) : ink(x, y, s));
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&c, &line, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char *>(bytes), qsizetype(size));
    std::free(bytes);
    return out;
}

// Encodes the image as PNG into memory.
QByteArray pngOf(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

} // namespace

// JPEGs of one picture, baseline or progressive, with restart markers or
// without, Huffman tables optimised or not, carry the same coefficients; so
// do a CMYK JPEG's inks stored plain and as Adobe inverts them, to within
// rounding. PNGs of one picture in colours, with alpha or in a palette are one.
TEST(PictureLayouts, JpegAndPngLayoutsOfOnePictureDecodeToThatPicture)
{
    QImage rgb;
    // Baseline, progressive, restart intervals and optimised tables must all decode exactly like
    // the first one.
    for (const JpegLayout &l : {JpegLayout{}, JpegLayout{true, 0, false}, JpegLayout{false, 1, false},
                                JpegLayout{false, 2, true}, JpegLayout{true, 1, true}}) {
        SCOPED_TRACE(testing::Message() << "progressive " << l.progressive << ", restart rows " << l.restartRows
                                        << ", optimised " << l.optimized);
        const ImageDecoder::Result r = ImageDecoder::decode(jpegIn(l));
        ASSERT_FALSE(r.image.isNull()) << r.error.description.toStdString();
        if (rgb.isNull())
            rgb = r.image;
        EXPECT_EQ(testsupport::worstChannelDifference(r.image, rgb), 0);
    }
    // The plain CMYK baseline decode is the reference for the Adobe-inverted files.
    const ImageDecoder::Result plain = ImageDecoder::decode(jpegIn({}, true, false));
    for (const JpegLayout &l : {JpegLayout{}, JpegLayout{true, 0, false}, JpegLayout{false, 1, true}}) {
        const ImageDecoder::Result adobe = ImageDecoder::decode(jpegIn(l, true, true));
        ASSERT_FALSE(adobe.image.isNull()) << adobe.error.description.toStdString();
        EXPECT_LE(testsupport::worstChannelDifference(adobe.image, plain.image), 2);
    }

    // Red is kept to 16 levels, green to 4, and blue is either 0 or 60. That makes at most 16*4*2
    // = 128 colours, so the Indexed8 conversion can keep every colour exactly.
    QImage few(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            few.setPixel(x, y, qRgb(int(ink(x, y, 0)) & 0xf0, int(ink(x, y, 1)) & 0xc0, int(ink(x, y, 3))));
    // The decode of the RGB32 picture's PNG is the reference for the other three formats.
    const QImage stored = ImageDecoder::decode(pngOf(few)).image;
    for (const QImage &layout : {few.convertToFormat(QImage::Format_ARGB32), few.convertToFormat(QImage::Format_RGB888),
                                 few.convertToFormat(QImage::Format_Indexed8)}) {
        SCOPED_TRACE(layout.format());
        EXPECT_EQ(testsupport::worstChannelDifference(ImageDecoder::decode(pngOf(layout)).image, stored), 0);
    }
}

namespace {

// Appends the low `bytes` bytes of v, most significant first. For example, v = 27 with bytes = 4
// gives 00 00 00 1B.
void bigEndian(QByteArray &out, quint32 v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// An RGB Photoshop file of the picture's colours, with an opaque alpha
// channel or not, raw or in PackBits runs (repeats where bytes repeat).
QByteArray psdIn(bool alpha, bool packed)
{
    const int channels = alpha ? 4 : 3;
    // The signature, then version 1 and six reserved zero bytes.
    QByteArray out("8BPS");
    bigEndian(out, 1, 2);
    out.append(QByteArray(6, '\0'));
    for (const quint32 v : {quint32(channels), quint32(kHeight), quint32(kWidth)})
        bigEndian(out, v, v == quint32(channels) ? 2 : 4);
    bigEndian(out, 8, 2);
    bigEndian(out, 3, 2);    // RGB
    bigEndian(out, 0, 4);    // no colour mode data
    bigEndian(out, 0, 4);    // no resources
    bigEndian(out, 0, 4);    // no layers
    // The compression field is 1 for PackBits and 0 for raw.
    bigEndian(out, packed, 2);
    QList<QByteArray> rows;
    // Channels are stored one after another, each channel row by row.
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < kHeight; ++y) {
            QByteArray row;
            for (int x = 0; x < kWidth; ++x)
                row.append(char(c < 3 ? ink(x, y, c == 2 ? 3 : c) : 255));
            // Raw rows go straight into the output; packed rows are held until every row's byte
            // count has been written.
            if (!packed) {
                out += row;
                continue;
            }
            QByteArray runs;
            // A run of n equal bytes, at most 128, becomes a header of 1-n and the byte, so 3
            // gives -2. A lone byte becomes a literal header 0 followed by that byte.
            for (int x = 0; x < kWidth;) {
                int same = 1;
                while (x + same < kWidth && same < 128 && row[x + same] == row[x])
                    ++same;
                if (same > 1) {
                    runs += char(1 - same);
                    runs += row[x];
                } else {
                    runs += char(0);
                    runs += row[x];
                }
                x += same;
            }
            rows.append(runs);
        }
    // The 2-byte counts for all rows of all channels come first, then all the packed data in the
    // same order.
    if (packed) {
        for (const QByteArray &runs : rows)
            bigEndian(out, quint32(runs.size()), 2);
        for (const QByteArray &runs : rows)
            out += runs;
    }
    return out;
}

} // namespace

TEST(PictureLayouts, PhotoshopLayoutsOfOnePictureDecodeToThatPicture)
{
    // The raw file without alpha is the reference; packed and alpha variants must match it
    // exactly.
    const ImageDecoder::Result raw = ImageDecoder::decode(psdIn(false, false));
    ASSERT_FALSE(raw.image.isNull()) << raw.error.description.toStdString();
    for (const auto &[alpha, packed] : {std::pair{false, true}, std::pair{true, false}, std::pair{true, true}}) {
        const ImageDecoder::Result r = ImageDecoder::decode(psdIn(alpha, packed));
        ASSERT_FALSE(r.image.isNull()) << r.error.description.toStdString();
        EXPECT_EQ(testsupport::worstChannelDifference(r.image, raw.image), 0) << alpha << packed;
    }
}
