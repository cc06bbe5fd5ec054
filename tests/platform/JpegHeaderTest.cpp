#include "CodecTestPhoto.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/IptcRecords.h"
#include "platform/imaging/JpegDecoder.h"
#include "platform/imaging/ParallelRows.h"
#include "platform/imaging/PhotoRows.h"
#include "support/ImagingTools.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>

#include <optional>

#include <gtest/gtest.h>

using namespace platform;
using namespace testsupport;

namespace {

// A JPEG of grain (no run of it codes in a few bits), progressive if asked.
QByteArray grainJpeg(int w, int h, bool progressive = false)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, rng.generate() | 0xff000000);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

QByteArray segment(uchar marker, const QByteArray &body)
{
    const int length = int(body.size()) + 2;
    return QByteArray("\xff") + char(marker) + char(length >> 8) + char(length & 0xff) + body;
}

// Where a marker's segment begins, as written by Qt's writer (no fill bytes).
qsizetype markerAt(const QByteArray &jpeg, uchar marker)
{
    return jpeg.indexOf(QByteArray("\xff") + char(marker));
}

QSize headerSizeOfFile(const QByteArray &bytes)
{
    const QString path = scratchFile(QStringLiteral("jpg"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    return ImageDecoder::readHeader(path).size;
}

QByteArray withFrameSize(QByteArray jpeg, int w, int h)
{
    const qsizetype sof = std::max(markerAt(jpeg, 0xc0), markerAt(jpeg, 0xc2));
    jpeg[sof + 5] = char(h >> 8);
    jpeg[sof + 6] = char(h & 0xff);
    jpeg[sof + 7] = char(w >> 8);
    jpeg[sof + 8] = char(w & 0xff);
    return jpeg;
}

} // namespace

TEST(JpegHeader, SizeAndIptcAreFoundPastFillBytesManySegmentsAndCutsAsBefore)
{
    const QByteArray plain = grainJpeg(96, 64);
    const QByteArray records("\x1c\x02\x19\x00\x03one", 8);
    const QByteArray resource = QByteArray("8BIM\x04\x04\x00\x00", 8) + char(0) + char(0) + char(0)
                                + char(records.size()) + records;
    const QByteArray app13 = segment(0xed, QByteArray("Photoshop 3.0\0", 14) + resource);
    QByteArray comments;
    for (int i = 0; i < 3000; ++i)
        comments += segment(0xfe, "note");
    const QByteArray jpeg = plain.left(2) + app13 + comments + app13 + plain.mid(2);
    QByteArray filled = jpeg.left(2);
    for (qsizetype at = 2; at < markerAt(jpeg, 0xda);) {
        const qsizetype end = at + 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
        filled += "\xff\xff" + jpeg.mid(at, end - at);
        at = end;
    }
    filled += jpeg.mid(markerAt(jpeg, 0xda));
    // Restart markers and TEM carry no length, as libjpeg reads them.
    const QByteArray bare = plain.left(2) + "\xff\x01" + app13 + "\xff\xd3" + comments + app13 + plain.mid(2);
    for (const QByteArray &file : {jpeg, filled, bare}) {
        EXPECT_EQ(headerSizeOfFile(file), QSize(96, 64));
        EXPECT_EQ(IptcRecords::inPicture(file), records + records);
    }
    EXPECT_EQ(ImageDecoder::decode(bare).image.size(), QSize(96, 64));
    // Cut inside its segments: the size once the frame header gives it, the
    // records of each segment that is whole; none with no coded data at all.
    const qsizetype sof = markerAt(jpeg, 0xc0), sos = markerAt(jpeg, 0xda);
    const qsizetype secondEnd = 2 + app13.size() * 2 + comments.size();
    EXPECT_FALSE(headerSizeOfFile(jpeg.left(sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3])))).isValid());
    for (qsizetype cut = 3; cut <= sos; cut += cut < sof - 4 || cut > sof + 12 ? 41 : 1) {
        SCOPED_TRACE(cut);
        const QByteArray part = jpeg.left(cut);
        EXPECT_EQ(headerSizeOfFile(part).isValid(), cut >= sof + 9);
        EXPECT_EQ(IptcRecords::inPicture(part).size(),
                  cut >= secondEnd ? 2 * records.size() : cut >= 2 + app13.size() ? records.size() : 0);
    }
    // Lengths below two, stray bytes, an end before the frame: the records
    // stop there; the size is what libjpeg finds, which passes over them.
    for (const QByteArray &stray : {QByteArray("\xff\xe5\x00\x00", 4), QByteArray("\xff\xe5\x00\x01", 4),
                                    QByteArray("\x12\x34"), QByteArray("\xff\xd9")}) {
        const QByteArray bad = plain.left(2) + app13 + stray + app13 + plain.mid(2);
        const QImage decoded = ImageDecoder::decode(bad).image;
        EXPECT_EQ(headerSizeOfFile(bad), decoded.isNull() ? QSize() : decoded.size());
        EXPECT_EQ(IptcRecords::inPicture(bad), records);
    }
}

TEST(JpegHeader, AFrameClaimingMoreThanItsDataHoldsIsRefusedAsEndingEarly)
{
    const QByteArray small = grainJpeg(64, 48);
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        const QByteArray data = grainJpeg(64, 48, progressive);
        // Far too little for the blocks it claims: refused before any row is made.
        const QByteArray huge = withFrameSize(data, 30000, 30000);
        EXPECT_FALSE(headerSizeOfFile(huge).isValid());
        // Enough bytes for a bit a block, but its scan runs into the end.
        const QByteArray larger = withFrameSize(data, 640, 480);
        EXPECT_EQ(headerSizeOfFile(larger), QSize(640, 480));
        for (const QByteArray &claim : {huge, larger}) {
            const ImageDecoder::Result r = ImageDecoder::decode(claim);
            EXPECT_TRUE(r.image.isNull());
            EXPECT_EQ(r.error.description, QStringLiteral("the file ends early"));
            EXPECT_FALSE(JpegDecoder::decodeAtLeast(claim, QSize(80, 60)).ok());
        }
    }
    // A few bytes short in its last row of blocks, it is framed as before.
    const QByteArray lastRowShort = small.left(small.size() - 12) + "\xff\xd9";
    EXPECT_EQ(ImageDecoder::decode(lastRowShort).image.size(), QSize(64, 48));
}

TEST(JpegHeader, AScanDamagedOnTheWayWithAllItsDataIsDecodedAsItStandsWholeOrAsDrawn)
{
    // A restart marker every row of blocks, as cameras write; a stretch of
    // the scan overwritten, four markers with it, the rest and the end there:
    // the decoder takes the next marker for the one it wants, out of step.
    const QByteArray jpeg = codectest::stripedJpeg(2400, 1810);
    std::vector<qsizetype> restarts;
    for (qsizetype at = markerAt(jpeg, 0xda); (at = jpeg.indexOf('\xff', at + 1)) >= 0;)
        if ((uchar(jpeg[at + 1]) & 0xf8) == 0xd0)
            restarts.push_back(at);
    const qsizetype from = restarts[restarts.size() / 2] - 40, to = restarts[restarts.size() / 2 + 3] + 40;
    QByteArray damaged = jpeg;
    damaged.replace(from, to - from, QByteArray(to - from, '\xff'));
    const ImageDecoder::Result whole = ImageDecoder::decode(damaged);
    ASSERT_EQ(whole.image.size(), QSize(2400, 1810)) << whole.error.description.toStdString();
    EXPECT_TRUE(whole.image.convertToFormat(QImage::Format_RGB32) == QImage::fromData(damaged))
        << "as other readers decode it";
    const std::shared_ptr<PhotoRows> rows = JpegDecoder::decodeAsDrawn(damaged);
    ASSERT_TRUE(rows && rows->needAll());
    EXPECT_TRUE(rows->picture() == whole.image);
}

TEST(JpegHeader, AScanOutOfStepThatMeetsTheEndEarlyIsRefusedUnlessItsDataHoldsEveryInterval)
{
    const QByteArray jpeg = codectest::stripedJpeg(2400, 1810);
    std::vector<qsizetype> restarts;
    for (qsizetype at = markerAt(jpeg, 0xda); (at = jpeg.indexOf('\xff', at + 1)) >= 0;)
        if ((uchar(jpeg[at + 1]) & 0xf8) == 0xd0)
            restarts.push_back(at);
    ASSERT_GT(restarts.size(), 100u);
    const auto refusedEverywhere = [](const QByteArray &data) {
        EXPECT_EQ(ImageDecoder::decode(data).error.description.toStdString(), "the file ends early");
        for (const bool serial : {false, true}) {
            std::optional<SerialRowsScope> scope;
            if (serial)
                scope.emplace();
            const std::shared_ptr<PhotoRows> rows = JpegDecoder::decodeAsDrawn(data);
            ASSERT_TRUE(rows);
            EXPECT_FALSE(rows->needAll());
            EXPECT_EQ(rows->failure().description.toStdString(), "the file ends early");
        }
    };
    // One marker numbered wrong, then the file cut at a marker and ended, as
    // a carved file is: the decoder is out of step, and the data ran out.
    QByteArray misnumbered = jpeg;
    const qsizetype wrong = restarts[restarts.size() / 4] + 1;
    misnumbered[wrong] = char(0xd0 | ((misnumbered[wrong] + 4) & 7));
    for (const size_t cut : {restarts.size() / 2, restarts.size() - 4}) {
        SCOPED_TRACE(cut);
        refusedEverywhere(misnumbered.left(restarts[cut]) + "\xff\xd9");
    }
    // Whole, or with 16 KB of it erased to fill bytes as well (its markers
    // with them), it holds every interval: decoded as it stands.
    QByteArray erased = misnumbered;
    erased.replace(restarts[restarts.size() / 2] + 9, 16384, QByteArray(16384, '\xff'));
    for (const QByteArray &data : {misnumbered, erased}) {
        const ImageDecoder::Result whole = ImageDecoder::decode(data);
        ASSERT_FALSE(whole.image.isNull()) << whole.error.description.toStdString();
        EXPECT_TRUE(whole.image.convertToFormat(QImage::Format_RGB32) == QImage::fromData(data));
    }
}
