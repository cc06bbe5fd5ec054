#include "BatchTestSupport.h"
#include "support/ImagingTools.h"

#include "batch/KTImageProcessor.h"
#include "batch/KTImageScaling.h"
#include "platform/TypeTable.h"
#include "platform/imaging/ImageDecoder.h"

#include <QImageReader>

#include <gtest/gtest.h>

TEST(WriterLimit, TheFramedSizeFromTheHeaderIsTheFilesAndOneItsWriterCantHoldIsRefusedUndecoded)
{
    // Room for the claim below however little the machine has free: it is
    // the writer that refuses it.
    const testsupport::MachineMemory memory(qint64(64) << 30);
    auto design = batchtest::matDesign();
    qobject_cast<KTColorMatLayer *>(design->layers().first().get())->setLeftWidth(0.0731);
    design->imageLayer()->setCropLeft(0.13);
    const auto resolved = KTImageProcessor::resolveDesign(design->dataForArchiving(), {});
    auto wide = std::make_shared<KTImageScaling>();
    wide->setType(KTImageScalingTypeCustomWidth);
    wide->setWidth(517);
    const QString dir = testsupport::scratchDir();
    for (const QSize photo : {QSize(301, 199), QSize(257, 383)}) {
        for (const auto &scaling : {std::shared_ptr<KTImageScaling>(), wide}) {
            const QString path = batchtest::writePhoto(dir + "/p.jpg", photo.width(), photo.height());
            const KTImageProcessor::Output out{
                dir + "/out.png", KTImageFileFormat::PNGFileFormat().UTI(), 0.9, {}, scaling, {}, {}};
            ASSERT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(path), resolved, out));
            EXPECT_EQ(QImageReader(out.path).size(), KTImageProcessor::framedSizeFor(*resolved, photo, scaling.get()));
        }
    }
    // A header claiming 30000 x 30000 and nothing after it: framed, more
    // than a Photoshop file holds, not a large document.
    const QString claim = dir + "/claim.psd";
    QFile file(claim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\x75\x30\0\0\x75\x30\0\x08\0\x03", 26) + QByteArray(20, '\0'));
    file.close();
    for (const QString name : {"/out.psd", "/out.psb"}) {
        const qint64 decodes = platform::ImageDecoder::decodeCount();
        platform::Error error;
        EXPECT_FALSE(KTImageProcessor::processImage(
            QUrl::fromLocalFile(claim), resolved,
            {dir + name, KTImageFileFormat::PSDFileFormat().UTI(), 0.9, {}, {}, {}, {}}, &error));
        const bool psd = name.endsWith(".psd");
        EXPECT_EQ(error.description.contains("a Photoshop file can be at most 30,000 pixels"), psd) << error.description.toStdString();
        EXPECT_EQ(platform::ImageDecoder::decodeCount() == decodes, psd);
    }
}

// The command line reads a photo's header once and hands it to all that ask
// (and the read begun early): each photo comes out, or is refused, as when
// each step read the header for itself.
TEST(WriterLimit, AHeaderReadOnceAndHandedOnFramesAndRefusesAsEachReadingItsOwn)
{
    // The refusals quote the memory there is: the same for both, not what
    // the machine had free at two moments.
    const testsupport::MachineMemory memory(qint64(64) << 30);
    const auto design = KTImageProcessor::resolveDesign(batchtest::matDesign()->dataForArchiving(), {});
    const QString dir = testsupport::scratchDir();
    const QString jpeg = batchtest::writePhoto(dir + "/photo.jpg", 301, 199);
    QStringList photos{jpeg};
    for (const QStringList &made : {QStringList{"photo.png"}, QStringList{"photo.tif"}, QStringList{"photo.psd"},
                                    QStringList{"cmyk.tif", "-colorspace", "CMYK"}}) {
        photos << dir + '/' + made.first();
        ASSERT_EQ(
            testsupport::runProgram("convert", QStringList{jpeg} + made.mid(1) + QStringList{photos.last()}).exitCode,
            0);
    }
    // Headers alone: framed, wider than a Photoshop file holds; too large to open.
    QFile claim(dir + "/claim.psd");
    ASSERT_TRUE(claim.open(QIODevice::WriteOnly));
    claim.write(QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\x75\x30\0\0\x75\x30\0\x08\0\x03", 26) + QByteArray(20, '\0'));
    claim.close();
    QFile huge(dir + "/huge.psb");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(QByteArray("8BPS\0\2\0\0\0\0\0\0\0\3\0\4\x93\xe0\0\4\x93\xe0\0\x08\0\x03", 26) + QByteArray(20, '\0'));
    huge.close();
    photos << claim.fileName() << huge.fileName();
    for (const QString &photo : photos) {
        SCOPED_TRACE(photo.toStdString());
        const QUrl url = QUrl::fromLocalFile(photo);
        const QString type = platform::TypeTable::typeForFile(photo);
        const QString suffix = QFileInfo(photo).suffix();
        KTImageProcessor::Output once{dir + "/once." + suffix, type, 0.9, {}, {}, {}, {}};
        once.header = platform::ImageDecoder::readHeader(photo);
        once.read = KTImageProcessor::startReading(url, *once.header);
        const KTImageProcessor::Output own{dir + "/own." + suffix, type, 0.9, {}, {}, {}, {}};
        platform::Error onceError;
        platform::Error ownError;
        const bool framedOnce = KTImageProcessor::processImage(url, design, once, &onceError);
        EXPECT_EQ(KTImageProcessor::processImage(url, design, own, &ownError), framedOnce);
        EXPECT_EQ(onceError.description.toStdString(), ownError.description.toStdString());
        EXPECT_EQ(testsupport::readBytes(QFile::encodeName(once.path)),
                  testsupport::readBytes(QFile::encodeName(own.path)));
        EXPECT_EQ(framedOnce, !photo.contains("claim") && !photo.contains("huge"))
            << onceError.description.toStdString();
        QFile::remove(once.path);
        QFile::remove(own.path);
    }
}
