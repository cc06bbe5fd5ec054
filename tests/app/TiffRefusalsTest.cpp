// A TIFF nothing here reads is refused for its kind when framed in place,
// not sent to Batch Processing, which would refuse it too.
#include "CommandLineTestSupport.h"
#include "support/ImagingTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

namespace {

// A grey TIFF whose samples its header says have `bits` bits; without its
// strips' places when `stripsLost`.
QByteArray greyTiff(char bits, bool stripsLost)
{
    QByteArray tiff = testsupport::encodedPicture(QSize(300, 200), QColor(60, 60, 60), "TIFF", QImage::Format_Grayscale8);
    tiff.replace(tiff.indexOf(QByteArray("\x02\x01\x03\0\x01\0\0\0\x08\0", 10)) + 8, 1, QByteArray(1, bits));
    if (stripsLost)
        tiff.replace(tiff.indexOf(QByteArray("\x11\x01", 2)), 2, QByteArray("\x00\xc0", 2));
    return tiff;
}

} // namespace

TEST(TiffRefusals, ATiffOfAKindNotReadIsRefusedAsSuchAndOneDamagedForItsDamage)
{
    const QString dir = apptest::freshDir();
    const QStringList environment = apptest::profileEnvironment(dir).toStringList();
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList says;
    } refusals[] = {
        {"grey12.tif", greyTiff(12, false), {"TIFF picture of a kind not read here (", "12-bit"}},
        {"grey32.tif", greyTiff(32, false), {"TIFF picture of a kind not read here (", "32-bit"}},
        {"nostrips.tif", greyTiff(16, true), {"damaged", "StripOffsets"}},
    };
    for (const auto &refused : refusals) {
        QFile file(dir + '/' + refused.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(refused.bytes) == refused.bytes.size());
        file.close();
        const testsupport::ProgramRun run = testsupport::runProgram(
            {KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(file.fileName())}, environment);
        const QString line = QString::fromUtf8(run.err).trimmed();
        EXPECT_EQ(run.exitCode, 1) << refused.name;
        EXPECT_TRUE(line.startsWith("ERROR: ") && !line.contains('\n')) << line.toStdString();
        EXPECT_FALSE(line.contains("Batch Processing")) << line.toStdString();
        for (const QString &words : refused.says)
            EXPECT_TRUE(line.contains(words)) << line.toStdString();
    }
}
