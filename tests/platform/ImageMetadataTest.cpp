/*
 * Checks that ImageMetadata reads, edits and defaults picture metadata correctly. The helpers make
 * a 40x30 orange picture with the convert tool, stamp a fixed set of EXIF, IPTC and XMP values on
 * it through Exiv2, and check those values after a read. Each test reads scratch files through
 * ImageMetadata::fromFile or fromData and compares the result with values it set itself. The tests
 * cover each format, XMP standing in for EXIF and IPTC, sources of resolution, ICC profiles,
 * copy-on-write edits, damaged input, memory failing inside Exiv2, and reads on many threads.
 * writeKnownMetadata opens an existing file, so it must follow makePicture.
 */
#include "platform/AllocationWatch.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/ImageProperties.h"
#include "support/ImagingTools.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFileInfo>
#include <QScopeGuard>

#include <thread>
#include <vector>

using namespace platform;
using namespace testsupport;
namespace P = platform::ImageProperty;

namespace {

// Makes a 40x30 orange picture in a new scratch file, with the type set by the extension. A failed
// convert is only a non-fatal expectation, so the path is returned even then.
QString makePicture(const QString &ext, const QStringList &extra = {})
{
    const QString path = scratchFile(ext);
    QStringList args{QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:orange")};
    // convert takes its last argument as the output, so the extra options (units, density,
    // profile) must come before the path.
    args << extra << path;
    EXPECT_TRUE(runTool(QStringLiteral("convert"), args)) << ext.toStdString();
    return path;
}

// Writes a known set of EXIF, IPTC and XMP values with Exiv2.
void writeKnownMetadata(const QString &path)
{
    // The metadata is read first so that the values set below are added to whatever the file
    // already holds.
    initializeExiv2();
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    // Orientation 6, 300/1 and 240/1 with unit 2 (inches) give the 6, 300 dpi and 240 dpi that
    // expectKnownMetadata checks.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(240, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Image.Software"] = std::string("Test Writer 1.0");
    exif["Exif.Photo.DateTimeOriginal"] = std::string("2014:07:21 18:03:09");
    Exiv2::IptcData &iptc = image->iptcData();
    iptc["Iptc.Application2.Headline"] = std::string("Harbour at dusk");
    iptc["Iptc.Application2.Caption"] = std::string("Boats in the old harbour");
    iptc["Iptc.Application2.SubLocation"] = std::string("Old Port");
    Exiv2::XmpData &xmp = image->xmpData();
    xmp["Xmp.dc.creator"] = std::string("Ada Example");
    image->writeMetadata();
    // Exiv2 keeps a TIFF's own resolution tags as they are; exiftool rewrites them.
    if (path.endsWith(QLatin1String(".tif"))) {
        EXPECT_TRUE(runTool(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                         QStringLiteral("-XResolution=300"), QStringLiteral("-YResolution=240"),
                                                         QStringLiteral("-ResolutionUnit=inches"), path}));
    }
}

// Checks the values written by writeKnownMetadata. The orientation must read 6 through the generic
// key, through orientation() and through the TIFF key alike. withIptc set to false skips the IPTC
// checks.
void expectKnownMetadata(const ImageMetadata &m, const QString &what, bool withIptc = true)
{
    // Tags every failure below with the format's name, since callers run this helper in a loop.
    SCOPED_TRACE(what.toStdString());
    // An ASSERT in a void helper only returns from this helper, and the calling test goes on.
    ASSERT_FALSE(m.isNull());
    EXPECT_EQ(m.value(P::kOrientation).toInt(), 6);
    EXPECT_EQ(m.orientation(), 6);
    EXPECT_EQ(m.value(P::kTIFFOrientation).toInt(), 6);
    EXPECT_DOUBLE_EQ(m.value(P::kDPIWidth).toDouble(), 300);
    EXPECT_DOUBLE_EQ(m.value(P::kDPIHeight).toDouble(), 240);
    EXPECT_EQ(m.value(P::kTIFFSoftware).toString(), QStringLiteral("Test Writer 1.0"));
    EXPECT_EQ(m.value(P::kExifDateTimeOriginal).toString(), QStringLiteral("2014:07:21 18:03:09"));
    // The dictionaries are checked only for being present, not for their contents.
    EXPECT_TRUE(m.value(P::kExifDictionary).isValid());
    EXPECT_EQ(m.value(QStringLiteral("Xmp.dc.creator")).toString(), QStringLiteral("Ada Example"));
    EXPECT_TRUE(m.hasExif());
    EXPECT_TRUE(m.hasXmp());
    if (!withIptc) // WebP has no place for IPTC
        return;
    EXPECT_EQ(m.value(P::kIPTCHeadline).toString(), QStringLiteral("Harbour at dusk"));
    EXPECT_EQ(m.value(P::kIPTCCaptionAbstract).toString(), QStringLiteral("Boats in the old harbour"));
    EXPECT_EQ(m.value(P::kIPTCSubLocation).toString(), QStringLiteral("Old Port"));
    EXPECT_TRUE(m.value(P::kIPTCDictionary).isValid());
    EXPECT_TRUE(m.hasIptc());
}

} // namespace

// Beyond the written metadata, the file entries come from the file system: the name, the size as a
// decimal string of bytes, and the modification time. The pixel size must be makePicture's 40x30.
TEST(ImagingMetadata, KnownValuesReadBackFromEveryWritableFormat)
{
    for (const QString &ext : {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("psd"),
                              QStringLiteral("webp")}) {
        const QString path = makePicture(ext);
        writeKnownMetadata(path);
        const ImageMetadata m = ImageMetadata::fromFile(path);
        expectKnownMetadata(m, ext, ext != QLatin1String("webp"));
        EXPECT_EQ(m.value(P::kFileName).toString(), QFileInfo(path).fileName());
        EXPECT_EQ(m.value(P::kFileSize).toString(), QString::number(QFileInfo(path).size()));
        EXPECT_EQ(m.value(P::kFileDate).toDateTime(), QFileInfo(path).lastModified());
        EXPECT_EQ(m.pixelSize(), QSize(40, 30)) << ext.toStdString();
    }
}

// HEIC is not written through Exiv2 here, so exiftool writes it and the test is skipped without
// that tool.
TEST(ImagingMetadata, HeicMetadataWrittenByExiftool)
{
    if (!hasTool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "exiftool missing";
    const QString path = makePicture(QStringLiteral("heic"));
    // -Orientation#=8 writes the number 8 as it is. The headline goes only into XMP (photoshop)
    // but is expected under the IPTC headline key.
    ASSERT_TRUE(runTool(QStringLiteral("exiftool"),
                        {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=8"),
                         QStringLiteral("-DateTimeOriginal=2014:07:21 18:03:09"), QStringLiteral("-XMP-photoshop:Headline=Heic headline"),
                         path}));
    const ImageMetadata m = ImageMetadata::fromFile(path);
    EXPECT_EQ(m.orientation(), 8);
    EXPECT_EQ(m.value(P::kExifDateTimeOriginal).toString(), QStringLiteral("2014:07:21 18:03:09"));
    EXPECT_EQ(m.value(P::kIPTCHeadline).toString(), QStringLiteral("Heic headline"));
    EXPECT_EQ(m.pixelSize(), QSize(40, 30));
}

// All EXIF and IPTC are removed and only XMP is left, so each EXIF or IPTC key checked below must
// be filled from its XMP counterpart.
TEST(ImagingMetadata, XmpFallbacksWhenExifAndIptcAreMissing)
{
    const QString path = makePicture(QStringLiteral("jpg"));
    initializeExiv2();
    {
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        image->readMetadata();
        image->exifData().clear();
        image->iptcData().clear();
        Exiv2::XmpData &xmp = image->xmpData();
        xmp["Xmp.tiff.Orientation"] = std::string("3");
        // Stored in XMP's ISO form and expected back in EXIF form: 2019-03-04T05:06:07 becomes
        // 2019:03:04 05:06:07.
        xmp["Xmp.exif.DateTimeOriginal"] = std::string("2019-03-04T05:06:07");
        xmp["Xmp.photoshop.Headline"] = std::string("Xmp headline");
        // Exiv2's language-alternative syntax; the caption must come back without the
        // lang="x-default" prefix.
        xmp["Xmp.dc.description"] = std::string("lang=\"x-default\" Xmp caption");
        xmp["Xmp.iptc.Location"] = std::string("Xmp place");
        image->writeMetadata();
    }
    const ImageMetadata m = ImageMetadata::fromFile(path);
    EXPECT_FALSE(m.hasExif());
    EXPECT_FALSE(m.hasIptc());
    EXPECT_EQ(m.orientation(), 3);
    EXPECT_EQ(m.value(P::kExifDateTimeOriginal).toString(), QStringLiteral("2019:03:04 05:06:07"));
    EXPECT_EQ(m.value(P::kIPTCHeadline).toString(), QStringLiteral("Xmp headline"));
    EXPECT_EQ(m.value(P::kIPTCCaptionAbstract).toString(), QStringLiteral("Xmp caption"));
    EXPECT_EQ(m.value(P::kIPTCSubLocation).toString(), QStringLiteral("Xmp place"));
    // The IPTC dictionary is present even though hasIptc() is false, because the XMP fallbacks
    // fill it.
    EXPECT_TRUE(m.value(P::kIPTCDictionary).isValid());
}

TEST(ImagingMetadata, ResolutionFromEachSource)
{
    // JFIF density in dots per inch.
    {
        const QString path = makePicture(QStringLiteral("jpg"), {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"),
                                                                 QStringLiteral("-density"), QStringLiteral("150")});
        const ImageMetadata m = ImageMetadata::fromFile(path);
        EXPECT_TRUE(m.hasResolution());
        EXPECT_NEAR(m.dpiWidth(), 150, 0.01);
    }
    // PNG pHYs in dots per centimetre.
    {
        const QString path = makePicture(QStringLiteral("png"), {QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter"),
                                                                 QStringLiteral("-density"), QStringLiteral("100")});
        const ImageMetadata m = ImageMetadata::fromFile(path);
        // 100 dots per centimetre times 2.54 gives 254 dots per inch.
        EXPECT_NEAR(m.dpiWidth(), 254, 0.1);
    }
    // PSD resolution resource.
    {
        const QString path = makePicture(QStringLiteral("psd"), {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"),
                                                                 QStringLiteral("-density"), QStringLiteral("200")});
        const ImageMetadata m = ImageMetadata::fromFile(path);
        EXPECT_NEAR(m.dpiWidth(), 200, 0.01);
    }
    // EXIF in centimetres wins over the format's own density.
    {
        const QString path = makePicture(QStringLiteral("jpg"), {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"),
                                                                 QStringLiteral("-density"), QStringLiteral("150")});
        initializeExiv2();
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.XResolution"] = Exiv2::URational(100, 1);
        image->exifData()["Exif.Image.YResolution"] = Exiv2::URational(100, 1);
        // Unit 3 is centimetres, so 100 per cm must read as 254 dpi and replace the JFIF density
        // of 150.
        image->exifData()["Exif.Image.ResolutionUnit"] = uint16_t(3);
        image->writeMetadata();
        EXPECT_NEAR(ImageMetadata::fromFile(path).dpiWidth(), 254, 0.01);
    }
    // Nothing anywhere: 72, and it says so.
    {
        const QString path = makePicture(QStringLiteral("png"));
        const ImageMetadata m = ImageMetadata::fromFile(path);
        // With no source at all, hasResolution() is false while the value still reports 72.
        EXPECT_FALSE(m.hasResolution());
        EXPECT_DOUBLE_EQ(m.value(P::kDPIWidth).toDouble(), 72);
    }
}

TEST(ImagingMetadata, IccProfileIsKept)
{
    const QString icc = scratchFile(QStringLiteral("icc"));
    // Qt's Adobe RGB profile is written to a scratch file so convert can embed it through
    // -profile.
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    ASSERT_FALSE(profile.isEmpty());
    {
        // The inner scope closes the file so its bytes are on disk before convert reads it.
        QFile f(icc);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(profile);
    }
    for (const QString &ext : {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("tif")}) {
        const QString path = makePicture(ext, {QStringLiteral("-profile"), icc});
        const ImageMetadata m = ImageMetadata::fromFile(path);
        // For each format, the read profile must decode to a colour space equal to Adobe RGB, not
        // just be non-empty.
        EXPECT_FALSE(m.iccProfile().isEmpty()) << ext.toStdString();
        EXPECT_EQ(QColorSpace::fromIccProfile(m.iccProfile()), QColorSpace(QColorSpace::AdobeRgb)) << ext.toStdString();
    }
}

TEST(ImagingMetadata, WritingValuesAndCopyOnWrite)
{
    const QString path = makePicture(QStringLiteral("jpg"));
    writeKnownMetadata(path);
    const ImageMetadata original = ImageMetadata::fromFile(path);
    // A copy shares its data with the original until the copy is first changed.
    ImageMetadata copy = original;
    EXPECT_TRUE(copy.isSameObject(original));

    copy.setOrientation(1);
    copy.setValue(P::kTIFFSoftware, QStringLiteral("Kantelo 3.0.0 for Linux"));
    copy.setValue(P::kDPIWidth, 600.0);
    copy.remove(P::kIPTCHeadline);
    // The first setter detached the copy, so the original must still pass every check of
    // expectKnownMetadata below.
    EXPECT_FALSE(copy.isSameObject(original));
    EXPECT_EQ(copy.orientation(), 1);
    EXPECT_EQ(copy.value(P::kTIFFSoftware).toString(), QStringLiteral("Kantelo 3.0.0 for Linux"));
    EXPECT_DOUBLE_EQ(copy.dpiWidth(), 600);
    EXPECT_FALSE(copy.contains(P::kIPTCHeadline));
    // The original is untouched.
    expectKnownMetadata(original, QStringLiteral("original"));

    // Written back through Exiv2, the changed values are in the file.
    const QString out = makePicture(QStringLiteral("jpg"));
    {
        // The fresh file's own metadata is not read, so the set calls replace it entirely with the
        // copy's.
        auto image = Exiv2::ImageFactory::open(out.toStdString());
        // The edits made through setOrientation and setValue must appear in these Exiv2
        // containers, or the reread below would not see 1 and 600.
        image->setExifData(copy.exifData());
        image->setIptcData(copy.iptcData());
        image->setXmpData(copy.xmpData());
        image->writeMetadata();
    }
    const ImageMetadata reread = ImageMetadata::fromFile(out);
    EXPECT_EQ(reread.orientation(), 1);
    EXPECT_DOUBLE_EQ(reread.dpiWidth(), 600);
    // The untouched caption must be kept when the copy is written out.
    EXPECT_EQ(reread.value(P::kIPTCCaptionAbstract).toString(), QStringLiteral("Boats in the old harbour"));
}

TEST(ImagingMetadata, DamagedAndForeignDataGiveEmptyMetadata)
{
    // Bytes that are no picture give metadata that is not null but empty, with the defaults of
    // orientation 1 and 72 dpi.
    const ImageMetadata garbage = ImageMetadata::fromData(QByteArray(1000, 'x'));
    EXPECT_FALSE(garbage.isNull());
    EXPECT_FALSE(garbage.hasExif());
    EXPECT_EQ(garbage.orientation(), 1);
    EXPECT_DOUBLE_EQ(garbage.dpiWidth(), 72);

    const QString path = makePicture(QStringLiteral("jpg"));
    writeKnownMetadata(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // A JPEG cut at 3, 20, 100 or 300 bytes must still give metadata that is not null.
    for (int cut : {3, 20, 100, 300}) {
        const ImageMetadata m = ImageMetadata::fromData(whole.left(cut));
        EXPECT_FALSE(m.isNull());
    }
    // Of the inputs here, only a file that does not exist gives null metadata.
    EXPECT_TRUE(ImageMetadata::fromFile(scratchDir() + QStringLiteral("/missing.jpg")).isNull());
}

// Memory that runs out as Exiv2 reads or prepares a photo's metadata refuses
// the work, whether Exiv2 passed the std::bad_alloc on or caught it (as it
// does at many points, handing back less); damaged metadata is left out.
TEST(ImagingMetadata, MemoryRunningOutRefusesTheReadAndTheExportsMetadataWhereDamageIsLeftOut)
{
    const QString path = makePicture(QStringLiteral("jpg"));
    writeKnownMetadata(path);
    const QByteArray data = readBytes(QFile::encodeName(path));
    const ImageMetadata photo = ImageMetadata::fromData(data);
    // Clears the Exiv2 hook however the test ends, so later tests never run with it.
    const auto unhooked = qScopeGuard([] { setExiv2HookForTesting(nullptr); });
    // Makes an allocation fail but catches the bad_alloc itself, as Exiv2 does in places. The test
    // still expects the read or preparation to throw.
    const auto caught = [] { try { AllocationWatch::failAllocationForTesting(); } catch (const std::bad_alloc &) {} };
    for (const QByteArray at : {"read", "prepare"}) {
        // The orientation read, or the warnings of the export's metadata.
        const auto work = [&](const std::function<void()> &failure) {
            // Exiv2 work calls the hook with the name of its stage, and only the stage named by at
            // runs the failure.
            setExiv2HookForTesting([&](const char *where) { at == where ? failure() : void(); });
            if (at == "read")
                return QString::number(ImageMetadata::fromData(data).orientation());
            // The export's warnings are joined with '|' so one contains() call can look for the
            // expected warning.
            return ExportMetadata::prepare(photo, 300.0, QSize(40, 30), QStringLiteral("1")).warnings().join('|');
        };
        EXPECT_THROW(work(AllocationWatch::failAllocationForTesting), std::bad_alloc) << at.constData();
        EXPECT_THROW(work(caught), std::bad_alloc) << at.constData();
        // A corrupted-metadata error, unlike a memory failure, is not thrown on. The read falls
        // back to orientation 1, and the export leaves out the EXIF with a warning.
        EXPECT_TRUE(work([] { throw Exiv2::Error(Exiv2::kerCorruptedMetadata); })
                        .contains(at == "read" ? "1" : "EXIF of the photo left out of the export"));
    }
}

// Four files are shared among 32 threads. Each thread reads its file twice at the same time as the
// others, and every result must be the same headline and creator joined together.
TEST(ImagingMetadata, ReadsOnManyThreadsAtOnce)
{
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        const QString path = makePicture(QStringLiteral("jpg"));
        writeKnownMetadata(path);
        paths << path;
    }
    QList<QString> all;
    for (int i = 0; i < 32; ++i)
        all << paths[i % paths.size()];
    // Sized beforehand so each thread only assigns to its own existing slot and the list never
    // grows while the threads run.
    QList<QString> headlines(all.size());
    std::vector<std::thread> readers;
    for (qsizetype i = 0; i < all.size(); ++i)
        readers.emplace_back([&, i] {
            const QString &p = all.at(i);
            headlines[i] = ImageMetadata::fromFile(p).value(P::kIPTCHeadline).toString()
                           + ImageMetadata::fromFile(p).value(QStringLiteral("Xmp.dc.creator")).toString();
        });
    // All threads are joined before the results are checked.
    for (std::thread &reader : readers)
        reader.join();
    for (const QString &h : headlines)
        EXPECT_EQ(h, QStringLiteral("Harbour at duskAda Example"));
}
