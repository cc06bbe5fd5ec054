// Framed in place, a photo is written as one picture: one whose file holds
// more is left as it was, told why, and only once it would frame otherwise.
#include "CommandLineTestSupport.h"
#include "support/PictureLayouts.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <tiffio.h>

using apptest::CommandLineRun;
using apptest::Outcome;
using namespace testsupport::layouts;

namespace {

QString saved(const QString &dir, const char *name, const QByteArray &bytes)
{
    QFile file(dir + '/' + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return file.fileName();
}

// A grey TIFF of 600 x 400, with Photoshop's data block holding `layers`,
// and a thumbnail of 160 x 106 in its second directory, unflagged, where asked.
QString tiffOf(const QString &path, const QByteArray &layers, bool thumbnail = false)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    for (const QSize size : {QSize(600, 400), QSize(160, 106)}) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, size.width());
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, size.height());
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        if (!layers.isEmpty() && size.width() == 600)
            TIFFSetField(t, TIFFTAG_IMAGESOURCEDATA, uint32_t(layers.size()), layers.constData());
        QByteArray rows(size.width() * size.height(), 'Z');
        TIFFWriteEncodedStrip(t, 0, rows.data(), rows.size());
        TIFFWriteDirectory(t);
        if (!thumbnail)
            break;
    }
    TIFFClose(t);
    return path;
}

// A PNG of 600 x 400 that is an animation of its still picture and one more frame.
QByteArray animatedPng()
{
    const QByteArray png = testsupport::encodedPicture(QSize(600, 400), Qt::darkRed, "PNG");
    const qsizetype idat = png.indexOf("IDAT") - 4;
    const QByteArray data = png.mid(idat + 8, qFromBigEndian<quint32>(png.constData() + idat));
    const auto control = [](quint32 sequence) {
        return pngChunk("fcTL", be(sequence) + be(600) + be(400) + be(0) + be(0) + be(1, 2) + be(10, 2) + be(0, 2));
    };
    const qsizetype end = png.indexOf("IEND") - 4;
    return png.left(idat) + pngChunk("acTL", be(2) + be(0)) + control(0) + png.mid(idat, end - idat) + control(1)
           + pngChunk("fdAT", be(2) + data) + png.mid(end);
}

} // namespace

TEST_F(CommandLineRun, APhotoHoldingMoreThanThePictureFramedIsLeftAsItWasSayingWhat)
{
    const QString dir = apptest::freshDir();
    const QByteArray photo = jpegOf({600, 400});
    const QByteArray block = QByteArray("Adobe Photoshop Document Data Block\0", 36) + "8BIMLayr";
    const QByteArray twoLayers = layerInfo({{"luni"}, {"luni"}});
    const QByteArray oneLayer = layerInfo({{"luni"}});
    const struct {
        QString path;
        const char *said; // framed when null
    } cases[] = {
        {saved(dir, "motion.jpg", photo + mp4()), "it holds a video after its picture"},
        {saved(dir, "pair.jpg", photo + jpegOf({600, 400})), "it holds another picture after its own"},
        {saved(dir, "moving.png", animatedPng()), "it is an animation of 2 frames"},
        {saved(dir, "text.psd", psdOf(layerInfo({{"luni", "TySh"}}), {600, 400})), "its one layer holds live text"},
        {tiffOf(dir + "/layers.tif", block + be(twoLayers.size()) + twoLayers), "it keeps 2 layers"},
        {saved(dir, "padded.jpg", photo + QByteArray(4000, '\0') + "a camera's few bytes"), nullptr},
        {tiffOf(dir + "/thumbnail.tif", {}, true), nullptr},
        {tiffOf(dir + "/layer.tif", block + be(oneLayer.size()) + oneLayer), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray before = digest(c.path);
        const Outcome run = kantelo({"-template=Classic Walnut", "-process", c.path});
        EXPECT_EQ(run.exitCode, c.said ? 1 : 0) << run.errors.toStdString();
        EXPECT_EQ(run.errorLines(), c.said ? 1 : 0) << run.errors.toStdString();
        EXPECT_EQ(digest(c.path) == before, c.said != nullptr);
        if (c.said)
            EXPECT_TRUE(run.errors.contains(c.said)) << run.errors.toStdString();
    }
    // The one layer is the photo unframed: no framed file carries it.
    TIFF *framed = TIFFOpen(QFile::encodeName(dir + "/layer.tif").constData(), "r");
    ASSERT_TRUE(framed);
    uint32_t length = 0;
    const void *layers = nullptr;
    EXPECT_FALSE(TIFFGetField(framed, TIFFTAG_IMAGESOURCEDATA, &length, &layers));
    TIFFClose(framed);
}

// What the in-place check would say waits for the photo to be read, sized
// and found framable: told first, its advice would only meet another refusal.
TEST_F(CommandLineRun, ARefusalNamesWhatWouldStillStopThePhoto)
{
    const QString dir = apptest::freshDir();
    const QByteArray twoLayers = layerInfo({{}, {}});
    const QByteArray noMergedPicture = "8BIM" + be(0x0421, 2) + be(0, 2) + be(5) + QByteArray(6, '\0');
    const struct {
        QString path;
        const char *said;
    } cases[] = {
        {saved(dir, "lab.psd", psdOf(twoLayers, {600, 400}, 9)), "in Lab colour"},
        {saved(dir, "tiny.psd", psdOf(twoLayers, {8, 8})), "too small for the frames"},
        {saved(dir, "unmerged.psd", psdOf(twoLayers, {600, 400}, 3, noMergedPicture)), "without its merged picture"},
        {saved(dir, "cut.psd", psdOf(layerInfo({{}}, -3072), {600, 400}).chopped(1000)), "damaged"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Outcome run = kantelo({"-template=Classic Walnut", "-process", c.path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(c.said)) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains("layers")) << run.errors.toStdString();
    }
}
