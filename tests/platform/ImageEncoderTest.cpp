/*
 * Tests ImageEncoder by writing JPEG, PNG, TIFF and PSD files through writeToFile, encode,
 * encodeToData, writeBandsToFile and JpegWriter::writeBands, then checking the results with
 * outside readers: exiftool, ImageMagick's identify and libjpeg-turbo's cjpeg and djpeg. The JPEG
 * tests check exported metadata, flattening of transparency onto white, quality, and strip
 * encoding that must match a single-pass reference pixel for pixel. The failure tests check the
 * error codes and domain, that an old file survives a failed write, and that a HeldFile is put in
 * place only when committed on another thread. The band tests occupy every Parallel pool thread to
 * show that writing still finishes and that queued strips are dropped.
 */
#include "CodecTestPhoto.h"
#include "ExternalTestReaders.h"
#include "support/TestSupport.h"

#include "platform/ThreadPools.h"
#include "platform/TypeTable.h"
#include "platform/codec/CodecErrors.h"
#include "platform/codec/ImageEncoder.h"
#include "platform/codec/JpegWriter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

using platform::ExportMetadata;
using platform::ImageEncoder;
namespace TypeTable = platform::TypeTable;
namespace ext = externalreaders;

namespace {

// Builds a path in the shared scratch directory. The name is not made unique, so a test that
// reuses a name overwrites its earlier output.
QString scratchFile(const QString &name)
{
    QDir dir(testsupport::scratchDir());
    return dir.filePath(name);
}

// Records failure with EXPECT rather than ASSERT, so the caller still gets the path and runs its
// own checks. An unset quality is passed to writeToFile unchanged.
QString write(const QString &name, const QImage &image, const char *type, const ExportMetadata &m,
              std::optional<double> quality = std::nullopt)
{
    const QString path = scratchFile(name);
    platform::Error error;
    EXPECT_TRUE(ImageEncoder::writeToFile(path, image, QString::fromLatin1(type), m, quality, &error))
        << error.description.toStdString();
    return path;
}

// A device that accepts `limit` bytes and then fails, like a full disk.
class FailingDevice : public QIODevice
{
public:
    // Opens itself on construction so an encoder can write at once. Reads always fail because only
    // output is tested.
    explicit FailingDevice(qint64 limit) : m_limit(limit) { open(QIODevice::ReadWrite); }
    // Reports the furthest byte written rather than the running total, so rewriting earlier bytes
    // after a seek does not grow the size.
    qint64 size() const override { return m_end; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Each write is accepted whole while the total stays within the limit. The first write that
    // would pass the limit fails with the disk-full text and is not counted. With a limit of 1000,
    // writes of 600 and 400 succeed, and a further single byte fails.
    qint64 writeData(const char *, qint64 len) override
    {
        if (m_written + len > m_limit) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_written += len;
        // pos() is still where this write begins, so pos() + len is the end of the new data.
        // m_written still counts rewritten bytes against the limit.
        m_end = std::max(m_end, pos() + len);
        return len;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
    qint64 m_end = 0;
};

} // namespace

// Exports at quality 0.9 and reads the file back with exiftool. The software tag must be set,
// orientation must be reset to 1, the camera and IPTC fields must be kept, 300 dpi must appear in
// both EXIF and JFIF, and the EXIF dimensions must equal the 64x48 export.
TEST(ImageEncoderJpeg, CarriesThePhotosMetadataUpdatedForTheExport)
{
    const QImage image = codectest::renderedPicture();
    const QString path = write("meta.jpg", image, TypeTable::kJPEG, codectest::prepared(image), 0.9);
    const QJsonObject tags = ext::exiftool(path);
    ASSERT_FALSE(tags.isEmpty());
    EXPECT_EQ(tags.value("IFD0:Software").toString(), "Kantelo 3.0.0 for Linux");
    EXPECT_EQ(tags.value("IFD0:Orientation").toInt(), 1);
    EXPECT_EQ(tags.value("XMP-tiff:Orientation").toInt(), 1);
    EXPECT_EQ(tags.value("IFD0:Make").toString(), "TestCam");
    EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal").toString(), codectest::kDate);
    EXPECT_EQ(tags.value("IPTC:Headline").toString(), codectest::kHeadline);
    EXPECT_EQ(tags.value("IFD0:XResolution").toDouble(), 300);
    EXPECT_EQ(tags.value("IFD0:ResolutionUnit").toInt(), 2);
    EXPECT_EQ(tags.value("JFIF:XResolution").toDouble(), 300);
    EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth").toInt(), 64);
    EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight").toInt(), 48);
    // The photo's thumbnail and layout tags stay behind.
    EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
    EXPECT_FALSE(tags.contains("IFD1:ThumbnailOffset"));
    EXPECT_FALSE(tags.contains("IFD0:ImageWidth"));

    // A second reader confirms the geometry, resolution and software tag, and that the JPEG has no
    // alpha channel.
    const QString verbose = ext::identifyVerbose(path);
    EXPECT_TRUE(verbose.contains("Geometry: 64x48+0+0")) << verbose.toStdString();
    EXPECT_TRUE(verbose.contains("Resolution: 300x300"));
    EXPECT_TRUE(verbose.contains("Units: PixelsPerInch"));
    EXPECT_TRUE(verbose.contains("exif:Software: Kantelo 3.0.0 for Linux"));
    EXPECT_FALSE(verbose.contains("Alpha:"));
}

TEST(ImageEncoderJpeg, LaysTransparencyOntoWhite)
{
    // Runs once for each premultiplied byte order so both layouts go through flattening. Each pass
    // overwrites the same white.jpg.
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888_Premultiplied}) {
        const QImage image = codectest::renderedPicture(64, 48, format);
        const QString path = write("white.jpg", image, TypeTable::kJPEG, codectest::prepared(image), 1.0);
        // ImageMagick's pixel values, 0..255 with a tolerance for the JPEG.
        const QString corner = ext::identifyFormat(path, "%[fx:int(255*p{1,1}.r)],%[fx:int(255*p{1,1}.g)],%[fx:int(255*p{1,1}.b)]");
        // The fx expressions scale ImageMagick's 0..1 channel values to 0..255. Each channel of
        // the pixel at (1,1) must be at least 250, that is, near white.
        const QStringList c = corner.split(',');
        ASSERT_EQ(c.size(), 3) << corner.toStdString();
        for (const QString &v : c)
            EXPECT_GE(v.toInt(), 250) << corner.toStdString();
        // The pixel at (30,24) keeps its colour to within 6 per channel.
        const QStringList body = ext::identifyFormat(path, "%[fx:int(255*p{30,24}.r)],%[fx:int(255*p{30,24}.g)],%[fx:int(255*p{30,24}.b)]").split(',');
        ASSERT_EQ(body.size(), 3);
        EXPECT_NEAR(body[0].toInt(), 30, 6);
        EXPECT_NEAR(body[1].toInt(), 90, 6);
        EXPECT_NEAR(body[2].toInt(), 200, 6);
        // The half-transparent band: red at half strength over white.
        const QStringList band = ext::identifyFormat(path, "%[fx:int(255*p{60,24}.r)],%[fx:int(255*p{60,24}.g)],%[fx:int(255*p{60,24}.b)]").split(',');
        ASSERT_EQ(band.size(), 3);
        EXPECT_NEAR(band[0].toInt(), 228, 8);
        EXPECT_NEAR(band[1].toInt(), 147, 8);
        EXPECT_NEAR(band[2].toInt(), 132, 8);
    }
}

TEST(ImageEncoderJpeg, QualityFollowsTheExportSetting)
{
    // A busy pattern makes the quality setting change the file size noticeably.
    QImage image(200, 150, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) & 255, (x * y) & 255, (x ^ y) & 255));
    const ExportMetadata m = codectest::prepared(image);
    const QString low = write("low.jpg", image, TypeTable::kJPEG, m, 0.2);
    const QString high = write("high.jpg", image, TypeTable::kJPEG, m, 0.95);
    EXPECT_LT(QFileInfo(low).size(), QFileInfo(high).size());
    // %Q is ImageMagick's estimate of the JPEG quality, so the 0..1 setting appears multiplied by
    // 100: 0.2 reads about 20 and 0.95 about 95.
    EXPECT_NEAR(ext::identifyFormat(low, "%Q").toInt(), 20, 2);
    EXPECT_NEAR(ext::identifyFormat(high, "%Q").toInt(), 95, 2);
}

TEST(ImageEncoderMetadata, WithoutResolutionNoResolutionTags)
{
    const QImage image = codectest::renderedPicture();
    // Passing nullopt as the resolution leaves the resolution tags out, while software and
    // orientation are still written.
    const QString path = write("nodpi.jpg", image, TypeTable::kJPEG, codectest::prepared(image, std::nullopt));
    const QJsonObject tags = ext::exiftool(path);
    EXPECT_FALSE(tags.contains("IFD0:XResolution"));
    EXPECT_FALSE(tags.contains("IFD0:ResolutionUnit"));
    EXPECT_EQ(tags.value("IFD0:Software").toString(), "Kantelo 3.0.0 for Linux");
    EXPECT_EQ(tags.value("IFD0:Orientation").toInt(), 1);
}

TEST(ImageEncoderMetadata, SoftwareStringAndEmptyPhoto)
{
    // An empty version still yields a software string, and the test fixes its exact text.
    EXPECT_EQ(ExportMetadata::softwareString(""), "Kantelo 4 for Linux");
    // Prepares metadata with no photo data at all. EXIF is still produced, IPTC stays empty and
    // XMP names the software.
    const ExportMetadata m = ExportMetadata::prepare({}, {}, {}, {}, 72.0, QSize(10, 5), "3.1");
    EXPECT_EQ(m.software(), "Kantelo 3.1 for Linux");
    EXPECT_FALSE(m.exifBlob().isEmpty());
    EXPECT_TRUE(m.iptcBlob().isEmpty());
    EXPECT_TRUE(m.xmpPacket().contains("Kantelo 3.1 for Linux"));
    // A nonsense resolution counts as none.
    const ExportMetadata bad = ExportMetadata::prepare({}, {}, {}, {}, -5.0, QSize(10, 5), "3.1");
    EXPECT_FALSE(bad.dpi().has_value());
}

TEST(ImageEncoderFailure, WriteErrorsAreNeverSuccess)
{
    const QImage image = codectest::renderedPicture(300, 200);
    const ExportMetadata m = codectest::prepared(image);
    // Each type gets a fresh device that fails once 1000 bytes have been written. encode must
    // return false with WriteFailed in the platform error domain, not success.
    for (const char *type : {TypeTable::kJPEG, TypeTable::kPNG, TypeTable::kTIFF, TypeTable::kPSD}) {
        FailingDevice device(1000);
        platform::Error error;
        EXPECT_FALSE(ImageEncoder::encode(&device, image, QString::fromLatin1(type), m, 0.9, &error)) << type;
        EXPECT_EQ(error.code, int(platform::CodecError::WriteFailed)) << type << " " << error.description.toStdString();
        EXPECT_EQ(error.domain, QString::fromLatin1(platform::kKanteloErrorDomain));
    }
}

TEST(ImageEncoderFailure, FailedWriteLeavesTheOldFile)
{
    // Writes a placeholder file for the failed export to leave untouched.
    const QString dirPath = scratchFile("keep");
    QDir().mkpath(dirPath);
    const QString path = QDir(dirPath).filePath("old.jpg");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old export");
    old.close();
    // Wider than JPEG allows: refused after the file was opened.
    const QImage wide(65501, 1, QImage::Format_ARGB32_Premultiplied);
    platform::Error error;
    // Expects TooLarge, the placeholder's bytes unchanged, and one file in the folder with hidden
    // files counted, so no temporary file is left.
    EXPECT_FALSE(ImageEncoder::writeToFile(path, wide, TypeTable::kJPEG, codectest::prepared(wide), 0.8, &error));
    EXPECT_EQ(error.code, int(platform::CodecError::TooLarge));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old export"));
    EXPECT_EQ(QDir(dirPath).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A batch's worker goes on while its file is synced and renamed elsewhere:
// the file is in place only once committed, and a failure names the file.
TEST(ImageEncoderFailure, AHeldFileIsPutInPlaceOnlyByItsCommitOnAnotherThread)
{
    // Starts from an empty folder because the final listing is compared exactly.
    const QString dir = scratchFile("held");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const auto at = [&dir](const char *name) { return QDir(dir).filePath(QString::fromLatin1(name)); };
    QFile old(at("a.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(10, 120, 200));
    // Passes no metadata and no error out, since only where files land on disk is under test.
    const auto write = [&](const char *name) {
        return ImageEncoder::writeToFile(at(name), image, TypeTable::kPNG, ExportMetadata(), std::nullopt, nullptr);
    };
    ImageEncoder::HeldFile held, blocked;
    std::optional<ImageEncoder::HeldFile> dropped;
    dropped.emplace();
    {
        // While a Scope lives, a write on this thread goes into the given HeldFile instead of
        // replacing its target. a.png therefore still reads "old" below.
        const ImageEncoder::HeldFile::Scope scope(&held);
        ASSERT_TRUE(write("a.png"));
        // Only the first file is held.
        ASSERT_TRUE(write("b.png"));
    }
    {
        // c.png is held by blocked. A directory is later made under that name so its commit must
        // fail.
        const ImageEncoder::HeldFile::Scope scope(&blocked);
        ASSERT_TRUE(write("c.png"));
    }
    {
        // d.png is held inside an optional so the HeldFile can be destroyed without being
        // committed.
        const ImageEncoder::HeldFile::Scope scope(&*dropped);
        ASSERT_TRUE(write("d.png"));
    }
    EXPECT_TRUE(held.holds());
    EXPECT_EQ(QImage(at("b.png")).size(), QSize(40, 30));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    old.close();
    // Creating c.png/taken turns c.png into a non-empty directory, which the commit cannot
    // replace.
    ASSERT_TRUE(QDir().mkpath(at("c.png/taken")));
    bool committed = false, refused = true;
    platform::Error error;
    // Both commits run on a Background pool thread rather than the thread that wrote, and wait()
    // blocks until they finish.
    platform::PoolJob(platform::Pool::Background, [&] {
        committed = held.commit(nullptr);
        refused = !blocked.commit(&error);
    }).wait();
    EXPECT_TRUE(committed);
    EXPECT_EQ(QImage(at("a.png")).pixelColor(5, 5), QColor(10, 120, 200));
    EXPECT_TRUE(refused);
    EXPECT_EQ(error.code, int(platform::CodecError::WriteFailed));
    // The failure message must name the file it concerns.
    EXPECT_TRUE(error.description.contains(QLatin1String("c.png"))) << error.description.toStdString();
    // A commit empties the HeldFile, and a second commit with nothing held reports success.
    EXPECT_FALSE(held.holds());
    EXPECT_TRUE(held.commit(nullptr));
    // Dropped uncommitted, the held file leaves nothing behind.
    dropped.reset();
    // The Files filter leaves out the c.png directory. d.png never appears, and no hidden
    // temporary file remains.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.png", "b.png"}));
}

TEST(ImageEncoderFailure, ReadOnlyFolderAnswersNoAndLeavesNothing)
{
    const QImage image = codectest::renderedPicture();
    // Root writes anywhere on a writable file system: use one that is not.
    const bool root = geteuid() == 0;
    // As root, the test writes into /proc, which refuses new files whatever the permissions. Other
    // users get a scratch folder the owner may only read and enter.
    const QString dirPath = root ? QStringLiteral("/proc") : scratchFile("readonly");
    if (!root) {
        QDir().mkpath(dirPath);
        QFile::setPermissions(dirPath, QFile::ReadOwner | QFile::ExeOwner);
    }
    const QString path = QDir(dirPath).filePath("export.jpg");
    platform::Error error;
    EXPECT_FALSE(ImageEncoder::writeToFile(path, image, TypeTable::kJPEG, codectest::prepared(image), 0.8, &error));
    EXPECT_EQ(error.code, int(platform::CodecError::WriteFailed));
    EXPECT_FALSE(error.description.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    // The empty listing and the exact folder message are checked only for the scratch folder.
    if (!root) {
        EXPECT_TRUE(QDir(dirPath).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(error.description.contains("folder is read-only. Choose another folder"))
            << error.description.toStdString();
        // Gives the folder its write permission back so a file can be created there, then makes
        // that file read-only.
        QFile::setPermissions(dirPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A read-only file in a folder that is not says so, and is left as it is.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("kept") == 4);
        old.close();
        QFile::setPermissions(path, QFile::ReadOwner);
        EXPECT_FALSE(ImageEncoder::writeToFile(path, image, TypeTable::kJPEG, codectest::prepared(image), 0.8, &error));
        EXPECT_TRUE(error.description.contains("file is read-only. Make it writable"))
            << error.description.toStdString();
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("kept"));
    }
}

TEST(ImageEncoderFailure, UnknownTypeAndEmptyPicture)
{
    const QImage image = codectest::renderedPicture();
    platform::Error error;
    // An unknown type identifier fails with UnsupportedType. A null QImage with a valid type fails
    // with EmptyImage.
    EXPECT_FALSE(ImageEncoder::encodeToData(image, "com.example.nothing", codectest::prepared(image), {}, &error));
    EXPECT_EQ(error.code, int(platform::CodecError::UnsupportedType));
    EXPECT_FALSE(ImageEncoder::encodeToData(QImage(), TypeTable::kJPEG, codectest::prepared(image), {}, &error));
    EXPECT_EQ(error.code, int(platform::CodecError::EmptyImage));
}

TEST(ImageEncoderJpeg, ALargePictureWithTranslucentRowsEncodesAsItsFlattenedCopyAndCancelsMidway)
{
    // Large enough that rows are made ready ahead of the compressor.
    QImage image(1400, 900, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Rows 0-39, 120-159 and every third 40-row band after them are opaque. The rest get
            // an alpha that varies along the row, so translucent and opaque rows alternate.
            const int a = (y / 40) % 3 == 0 ? 255 : (x * 3 + y) & 255;
            line[x] = qPremultiply(qRgba((x * 7 + y) & 255, (x ^ y) & 255, (x + y * 5) & 255, a));
        }
    }
    // The reference is the picture drawn over white with QPainter. Encoding the translucent
    // picture must give bytes identical to encoding this flattened copy.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    const ExportMetadata m = codectest::prepared(image);
    const auto translucent = ImageEncoder::encodeToData(image, QString::fromLatin1(TypeTable::kJPEG), m, 0.9, nullptr);
    const auto opaque = ImageEncoder::encodeToData(flat, QString::fromLatin1(TypeTable::kJPEG), m, 0.9, nullptr);
    ASSERT_TRUE(translucent && opaque);
    EXPECT_EQ(*translucent, *opaque);

    platform::Error error;
    int reads = 0;
    const auto cancelled = ImageEncoder::encodeToData(image, QString::fromLatin1(TypeTable::kJPEG), m, 0.9, &error,
                                                      [&](qint64 read, qint64) { return ++reads, read < 300; });
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(reads, 300);
}

TEST(ImageEncoderJpeg, APictureEncodedInStripsDecodesToThePixelsOfOnePassTellingEveryRowInOrder)
{
    // Large enough to be encoded in strips on several threads.
    QImage image(2600, 1700, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qPremultiply(qRgba((x * 7 + y) & 255, (x ^ y) & 255, (x + y * 5) & 255, y % 50 < 10 ? 90 : 255));
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    std::vector<qint64> told;
    const QString ours = scratchFile("strips.jpg");
    platform::Error error;
    ASSERT_TRUE(ImageEncoder::writeToFile(ours, image, QString::fromLatin1(TypeTable::kJPEG), codectest::prepared(image),
                                          0.9, &error, [&](qint64 read, qint64 all) {
                                              EXPECT_EQ(all, image.height());
                                              told.push_back(read);
                                              return true;
                                          }))
        << error.description.toStdString();
    ASSERT_EQ(told.size(), size_t(image.height()));
    for (size_t i = 0; i < told.size(); ++i)
        ASSERT_EQ(told[i], qint64(i + 1));

    // One pass of libjpeg-turbo's own tools over the same pixels, and its decoder on ours.
    const QString ppm = scratchFile("strips.ppm");
    const QString reference = scratchFile("reference.jpg");
    // Saves the flattened picture as PPM for cjpeg to encode at the same quality in one pass.
    ASSERT_TRUE(flat.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"));
    int status = -1;
    // Goes through sh so cjpeg's output can be redirected into the reference file.
    ext::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cjpeg -quality 90 '%1' > '%2'").arg(ppm, reference)},
             &status);
    ASSERT_EQ(status, 0);
    // djpeg must decode our file with exit code 0 and nothing on stderr.
    const testsupport::ProgramRun djpeg = testsupport::runProgram(QStringLiteral("djpeg"), {ours});
    EXPECT_EQ(djpeg.exitCode, 0);
    EXPECT_TRUE(djpeg.err.isEmpty());
    const QImage a = QImage(ours).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(a.size(), image.size());
    ASSERT_EQ(b.size(), image.size());
    // Counts rows whose RGB32 bytes differ at all. Zero means the strip encoder decodes to exactly
    // the pixels of cjpeg's single pass.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        differing += std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0;
    EXPECT_EQ(differing, 0);

    // A cancel while the strips are encoded leaves nothing.
    const QString cancelled = scratchFile("cancelled.jpg");
    QFile::remove(cancelled);
    // The callback refuses at row 500, while strips are still being encoded.
    EXPECT_FALSE(ImageEncoder::writeToFile(cancelled, image, QString::fromLatin1(TypeTable::kJPEG),
                                           codectest::prepared(image), 0.9, &error,
                                           [](qint64 read, qint64) { return read < 500; }));
    EXPECT_FALSE(QFile::exists(cancelled));
}

TEST(ImageEncoderBands, LosslessFilesWrittenInBandsAreTheWholePicturesWhateverWasGuessed)
{
    QImage opaque = codectest::renderedPicture(90, 70, QImage::Format_ARGB32_Premultiplied, false);
    // Transparency in the last band only: a wrong guess shows late.
    QImage late = opaque.copy();
    QPainter(&late).fillRect(QRect(10, 66, 20, 4), QColor(200, 40, 10, 128));
    for (const char *type : {TypeTable::kPNG, TypeTable::kTIFF, TypeTable::kPSD}) {
        for (const QImage &picture : {opaque, late}) {
            const ExportMetadata meta = codectest::prepared(picture);
            // Writes the whole picture in one call as the reference that every banded file must
            // match byte for byte.
            QFile whole(write(QStringLiteral("whole"), picture, type, meta));
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
            // transparent is only a guess given before any band is seen. Either guess must produce
            // the same file.
            for (const bool guess : {false, true}) {
                SCOPED_TRACE(std::string(type) + (guess ? " guessed transparent" : " guessed opaque"));
                platform::PictureBands bands;
                bands.size = picture.size();
                // With 16 rows per band and a height of 70, bands start at rows 0, 16, 32, 48 and
                // 64, and the last holds 6 rows. The translucent rectangle at rows 66-69 therefore
                // shows up only in the fifth band.
                bands.rows = 16;
                bands.inFlight = 3;
                bands.transparent = guess;
                // Wraps the picture's own rows without copying. This relies on picture outliving
                // every write in this loop.
                bands.band = [&](int first, int count) {
                    return QImage(picture.constScanLine(first), picture.width(), count, picture.bytesPerLine(),
                                  picture.format());
                };
                const QString path = scratchFile(QStringLiteral("bands"));
                platform::Error error;
                ASSERT_TRUE(ImageEncoder::writeBandsToFile(path, bands, type, meta, {}, &error))
                    << error.description.toStdString();
                QFile banded(path);
                ASSERT_TRUE(banded.open(QIODevice::ReadOnly));
                whole.seek(0);
                EXPECT_TRUE(banded.readAll() == whole.readAll());

                // Stopped by the reader or by the maker: cancelled, and no file.
                QFile::remove(path);
                EXPECT_FALSE(ImageEncoder::writeBandsToFile(path, bands, type, meta, {}, &error,
                                                            [](qint64 read, qint64) { return read < 20; }));
                EXPECT_EQ(error.code, int(platform::CodecError::Cancelled));
                int made = 0;
                // The third band request returns a null image, which must end the write as
                // Cancelled and leave no file.
                bands.band = [&](int first, int count) {
                    return ++made > 2 ? QImage() : picture.copy(0, first, picture.width(), count);
                };
                EXPECT_FALSE(ImageEncoder::writeBandsToFile(path, bands, type, meta, {}, &error));
                EXPECT_EQ(error.code, int(platform::CodecError::Cancelled));
                EXPECT_FALSE(QFile::exists(path));
            }
        }
    }
}

TEST(ImageEncoderBands, JpegStripsQueuedWhenABandThrowsAreDroppedUnrun)
{
    const QImage picture = codectest::renderedPicture(300, 256);
    // Every pool thread held, so the first band's strips are still queued
    // when the second band can't be made.
    std::atomic<bool> release{false};
    std::vector<std::unique_ptr<platform::PoolJob>> holders;
    // Let go before the holders wait for their jobs, an ASSERT's return included.
    const auto letGo = qScopeGuard([&release] { release = true; });
    // Counts holders that have started, so the test goes on only once every Parallel pool thread
    // is busy.
    std::atomic<int> held{0};
    for (int i = 0; i < platform::poolThreadCount(platform::Pool::Parallel); ++i)
        holders.push_back(std::make_unique<platform::PoolJob>(platform::Pool::Parallel, [&] {
            ++held;
            while (!release)
                QThread::yieldCurrentThread();
        }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return held == int(holders.size()); }));
    platform::PictureBands bands;
    bands.size = picture.size();
    // With 128-row bands over 256 rows there are two bands. The first band's strips cannot run
    // while every pool thread is held.
    bands.rows = 128;
    bands.inFlight = 2;
    int made = 0;
    // The first band is made and the second request throws. made ending at 2 shows no further band
    // is requested after the throw.
    bands.band = [&](int first, int count) {
        if (++made > 1)
            throw std::bad_alloc();
        return picture.copy(0, first, picture.width(), count);
    };
    QByteArray data;
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    // The bad_alloc must come out of writeBands as the same exception type.
    EXPECT_THROW(platform::JpegWriter::writeBands(&buffer, bands, ExportMetadata(), 0.8, nullptr), std::bad_alloc);
    // Releases the holders before clearing them, since clearing waits for their jobs.
    release = true;
    holders.clear();
    EXPECT_EQ(made, 2);
}

TEST(ImageEncoderBands, WrittenOnTheCallingThreadWhileThePoolIsBusyElsewhere)
{
    const QImage picture = codectest::renderedPicture(90, 70);
    const ExportMetadata meta = codectest::prepared(picture);
    const QString whole = write(QStringLiteral("whole.png"), picture, TypeTable::kPNG, meta);
    // Every pool thread held until the file is written.
    std::atomic<bool> release{false};
    std::vector<std::unique_ptr<platform::PoolJob>> holders;
    // Let go before the holders wait for their jobs, an ASSERT's return included.
    const auto letGo = qScopeGuard([&release] { release = true; });
    std::atomic<int> held{0};
    for (int i = 0; i < platform::poolThreadCount(platform::Pool::Parallel); ++i)
        holders.push_back(std::make_unique<platform::PoolJob>(platform::Pool::Parallel, [&] {
            ++held;
            while (!release)
                QThread::yieldCurrentThread();
        }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return held == int(holders.size()); }));
    platform::PictureBands bands;
    bands.size = picture.size();
    // Uses 8-row bands with 2 in flight and no free pool thread. The write must still finish and
    // equal the one-call PNG.
    bands.rows = 8;
    bands.inFlight = 2;
    bands.transparent = true;
    bands.band = [&](int first, int count) { return picture.copy(0, first, picture.width(), count); };
    const QString path = scratchFile(QStringLiteral("bands.png"));
    // The result is kept before the holders are released, so no pool thread can have helped.
    const bool written = ImageEncoder::writeBandsToFile(path, bands, TypeTable::kPNG, meta, {}, nullptr);
    release = true;
    holders.clear();
    ASSERT_TRUE(written);
    QFile a(whole);
    QFile b(path);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll());
}
