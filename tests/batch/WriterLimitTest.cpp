#include "BatchTestSupport.h"

#include "batch/KTImageProcessor.h"
#include "batch/KTImageScaling.h"
#include "platform/imaging/ImageDecoder.h"

#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace batchtest;

TEST(WriterLimit, TheFramedSizeComesFromTheHeaderAsWrittenAndOneTheFileCantHoldIsRefusedUndecoded)
{
    const QString dir = QDir(testsupport::scratchDir()).filePath(QStringLiteral("writer-limit"));
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    auto design = matDesign();
    auto *mat = qobject_cast<KTColorMatLayer *>(design->layers().first().get());
    ASSERT_TRUE(mat);
    mat->setLeftWidth(0.0731);
    mat->setTopWidth(0.1377);
    mat->setDropShadow(true);
    design->setExportExternalShadow(true);
    design->imageLayer()->setCropLeft(0.13);
    design->imageLayer()->setCropBottom(0.071);
    const auto resolved = KTImageProcessor::resolveDesign(design->dataForArchiving(), {});
    ASSERT_TRUE(resolved);
    auto wide = std::make_shared<KTImageScaling>();
    wide->setType(KTImageScalingTypeCustomWidth);
    wide->setWidth(517);
    for (const auto &scaling : {std::shared_ptr<KTImageScaling>(), wide}) {
        for (const QSize photo : {QSize(301, 199), QSize(257, 383)}) {
            const QString path = writePhoto(dir + QStringLiteral("/p%1.jpg").arg(photo.width()), photo.width(), photo.height());
            KTImageProcessor::Output out;
            out.path = dir + QStringLiteral("/out.png");
            out.uti = KTImageFileFormat::PNGFileFormat().UTI();
            out.scaling = scaling;
            ASSERT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(path), resolved, out));
            EXPECT_EQ(QImageReader(out.path).size(), KTImageProcessor::framedSizeFor(*resolved, photo, scaling.get()))
                << photo.width() << (scaling ? " scaled" : "");
        }
    }

    // A header claiming 30000 x 30000 and nothing after it: framed it passes
    // the most a Photoshop file holds, not a large document's.
    const QString claim = dir + QStringLiteral("/claim.psd");
    QFile file(claim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\x75\x30\0\0\x75\x30\0\x08\0\x03", 26) + QByteArray(20, '\0'));
    file.close();
    for (const QString &name : {QStringLiteral("out.psd"), QStringLiteral("out.psb")}) {
        const qint64 decodes = platform::ImageDecoder::decodeCount();
        KTImageProcessor::Output out;
        out.path = dir + '/' + name;
        out.uti = KTImageFileFormat::PSDFileFormat().UTI();
        platform::Error error;
        EXPECT_FALSE(KTImageProcessor::processImage(QUrl::fromLocalFile(claim), resolved, out, &error));
        EXPECT_EQ(error.description.contains(QStringLiteral("a Photoshop file can be at most 30,000 pixels")),
                  name.endsWith(QStringLiteral(".psd")))
            << error.description.toStdString();
        EXPECT_FALSE(QFile::exists(out.path));
        if (name.endsWith(QStringLiteral(".psd")))
            EXPECT_EQ(platform::ImageDecoder::decodeCount(), decodes);
    }
}
