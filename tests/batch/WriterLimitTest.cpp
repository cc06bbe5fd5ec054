#include "BatchTestSupport.h"

#include "batch/KTImageProcessor.h"
#include "batch/KTImageScaling.h"
#include "platform/imaging/ImageDecoder.h"

#include <QImageReader>

#include <gtest/gtest.h>

TEST(WriterLimit, TheFramedSizeFromTheHeaderIsTheFilesAndOneItsWriterCantHoldIsRefusedUndecoded)
{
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
            const KTImageProcessor::Output out{dir + "/out.png", KTImageFileFormat::PNGFileFormat().UTI(), 0.9, {}, scaling, {}};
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
        EXPECT_FALSE(KTImageProcessor::processImage(QUrl::fromLocalFile(claim), resolved,
                                                    {dir + name, KTImageFileFormat::PSDFileFormat().UTI(), 0.9, {}, {}, {}}, &error));
        const bool psd = name.endsWith(".psd");
        EXPECT_EQ(error.description.contains("a Photoshop file can be at most 30,000 pixels"), psd) << error.description.toStdString();
        EXPECT_EQ(platform::ImageDecoder::decodeCount() == decodes, psd);
    }
}
