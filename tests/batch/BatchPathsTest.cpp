// A batch frames a photo in place whatever its path: named through the folder
// a run opened, as the command line names one whose path is not UTF-8.
#include "BatchTestSupport.h"

#include "batch/KTImageProcessor.h"
#include "platform/PhotoName.h"
#include "platform/TypeTable.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// The photo goes through three lengths, each once with the non-UTF-8 bytes in a folder and once in
// the file name, so six cases must each frame in place.
TEST(BatchPaths, APhotoWhosePathIsNotUtf8IsFramedInPlaceHoweverLong)
{
    const auto design = KTImageProcessor::resolveDesign(batchtest::matDesign()->dataForArchiving(), {});
    const QString plain = testsupport::scratchDir() + "/plain.jpg";
    for (const qsizetype length : {70, 150, 400}) {
        for (const bool inFolder : {false, true}) {
            // Each case gets a fresh parent named by a random UUID, so the mkdir check cannot meet
            // a folder from an earlier case.
            const QString parent = testsupport::scratchDir() + '/' + QUuid::createUuid().toString(QUuid::Id128);
            ASSERT_EQ(::mkdir(QFile::encodeName(parent).constData(), 0700), 0);
            const QByteArray photo = testsupport::longPathNotUtf8(QFile::encodeName(parent), length, inFolder);
            // rename works on raw bytes, so the photo written at the UTF-8 `plain` path ends up at
            // the non-UTF-8 path. `plain` is written again in every case because the rename moves
            // it away.
            ASSERT_EQ(::rename(QFile::encodeName(batchtest::writePhoto(plain)).constData(), photo.constData()), 0);
            const platform::PhotoName name(photo);
            ASSERT_TRUE(name.kind() == platform::PhotoName::Kind::File && name.problem().isEmpty()) << length;
            KTImageProcessor::Output output;
            output.uti = QString::fromLatin1(platform::TypeTable::kJPEG);
            output.path = name.path();
            platform::Error error;
            EXPECT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(name.path()), design, output, &error))
                << length << (inFolder ? " folder: " : " name: ") << error.description.toStdString();
            QFile framed;
            // The framed file is opened through a descriptor on the raw path rather than through a
            // QString, and AutoCloseHandle hands that descriptor to QFile to close.
            ASSERT_TRUE(framed.open(::open(photo.constData(), O_RDONLY | O_CLOEXEC), QIODevice::ReadOnly,
                                    QFileDevice::AutoCloseHandle));
            EXPECT_GT(QImage::fromData(framed.readAll()).width(), 300) << length;
        }
    }
}
