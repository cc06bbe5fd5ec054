#pragma once

// Test helpers for pictures: real files made by ImageMagick and exiftool,
// metadata written with Exiv2, pixels compared with a tolerance.
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/PictureOnDemand.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

inline bool hasTool(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Runs a tool and answers whether it exited with 0.
inline bool runTool(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    const ProgramRun r = runProgram(program, args, QString(), testsupport::kHangGuardMs, true);
    if (output)
        *output = r.out;
    return r.succeeded();
}

// The budget of pictures on demand while it lives, the one before it back as it goes.
struct PictureBudget {
    qint64 saved = platform::PictureOnDemand::budget();
    explicit PictureBudget(qint64 bytes) { platform::PictureOnDemand::setBudget(bytes); }
    ~PictureBudget() { platform::PictureOnDemand::setBudget(saved); }
    PictureBudget(const PictureBudget &) = delete;
    PictureBudget &operator=(const PictureBudget &) = delete;
};

// The memory the process is taken to have while it lives: what a test
// expects, refusals' texts above all, then does not depend on what the
// machine has free at the moment.
struct MachineMemory {
    explicit MachineMemory(qint64 bytes) { platform::ImageDecoder::setMachineMemory(bytes); }
    ~MachineMemory() { platform::ImageDecoder::setMachineMemory(0); }
    MachineMemory(const MachineMemory &) = delete;
    MachineMemory &operator=(const MachineMemory &) = delete;
};

// A fresh path in the scratch folder with the given extension.
// A picture of one colour as the bytes of a file of `format` ("JPEG", "PNG", "TIFF").
inline QByteArray encodedPicture(QSize size, const QColor &colour, const char *format,
                                 QImage::Format pixels = QImage::Format_RGB32)
{
    QImage picture(size, pixels);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

inline QString scratchFile(const QString &extension, const QString &stem = QStringLiteral("img"))
{
    return scratchDir() + QLatin1Char('/') + stem + QLatin1Char('-')
           + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('.') + extension;
}

// A picture whose four quadrants have their own colours: red top left,
// green top right, blue bottom left, yellow bottom right.
inline QImage quadrantPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(255, 0, 0));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(0, 255, 0));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(0, 0, 255));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(255, 255, 0));
    return img;
}

// The largest difference of any channel, alpha included, between two pixels.
inline int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The largest channel difference of any pixel of two pictures, compared as
// they store their pixels (premultiplied ones premultiplied); 256 when their
// sizes differ.
inline int worstChannelDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            worst = std::max(worst, channelDifference(a.pixel(x, y), b.pixel(x, y)));
    return worst;
}

inline bool near(QColor a, QColor b, int tolerance = 40)
{
    return channelDifference(a.rgba(), b.rgba()) <= tolerance;
}

// Colour a few pixels in from each corner: top left, top right, bottom left, bottom right.
inline QList<QColor> cornerColours(const QImage &img, int inset = 3)
{
    const int w = img.width();
    const int h = img.height();
    return {img.pixelColor(inset, inset), img.pixelColor(w - 1 - inset, inset), img.pixelColor(inset, h - 1 - inset),
            img.pixelColor(w - 1 - inset, h - 1 - inset)};
}

inline QString describe(const QColor &c)
{
    return QStringLiteral("(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A fuzzed JPEG of 613 bytes: its start of picture, two stray bytes where a
// marker should be (so only a reader that passes over them takes it for a
// JPEG), the tables, a frame claiming 49157 x 27397 and six bytes of coded data.
inline QByteArray claimingJpeg()
{
    QByteArray jpeg = encodedPicture(QSize(300, 200), Qt::darkBlue, "JPEG");
    const qsizetype app0 = jpeg.indexOf("\xff\xe0"), sof = jpeg.indexOf("\xff\xc0");
    jpeg[sof + 5] = char(27397 >> 8);
    jpeg[sof + 6] = char(27397 & 0xff);
    jpeg[sof + 7] = char(49157 >> 8);
    jpeg[sof + 8] = char(49157 & 0xff);
    jpeg.remove(app0, 2 + ((uchar(jpeg[app0 + 2]) << 8) | uchar(jpeg[app0 + 3])));
    jpeg.insert(2, "\x13\x37");
    const qsizetype sos = jpeg.indexOf("\xff\xda");
    return jpeg.left(sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3])) + 6);
}

} // namespace testsupport
