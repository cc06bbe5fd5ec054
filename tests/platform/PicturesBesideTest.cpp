// What a photo's file holds beside the one picture framed, which a framed
// photo written over it would lose, read from files built to each layout.
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/WrittenInPlace.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegTrailer.h"
#include "platform/imaging/PsdReader.h"
#include "support/ImagingTools.h"
#include "support/PictureLayouts.h"

#include <gtest/gtest.h>

#include <QFile>

#include <tiffio.h>

#include <algorithm>

using namespace platform;
using namespace testsupport::layouts;

namespace {

QString saved(const QByteArray &bytes, const char *extension)
{
    const QString path = testsupport::scratchFile(QString::fromLatin1(extension));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
}

// A TIFF of grey directories: each a size, whether it is flagged reduced,
// its photometric, and how many of the next ones are its sub-directories.
QString tiffOf(const std::vector<std::tuple<QSize, bool, int, int>> &directories, const QByteArray &layers = {})
{
    const QString path = testsupport::scratchFile(QStringLiteral("tif"));
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    for (const auto &[size, reduced, photometric, below] : directories) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, size.width());
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, size.height());
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        if (reduced)
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        const std::vector<uint64_t> at(size_t(below), 0);
        if (below)
            TIFFSetField(t, TIFFTAG_SUBIFD, uint16_t(below), at.data());
        if (!layers.isEmpty())
            TIFFSetField(t, TIFFTAG_IMAGESOURCEDATA, uint32_t(layers.size()), layers.constData());
        QByteArray rows(size.width() * size.height(), 'Z');
        TIFFWriteEncodedStrip(t, 0, rows.data(), rows.size());
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return path;
}

// An index of two pictures after the first JPEG's start: itself, and the next
// (of `kind`), whose start the index gives from its own byte-order mark.
QByteArray withIndex(const QByteArray &first, const QByteArray &second, quint32 kind)
{
    const int segment = 2 + 2 + 4 + 8 + 2 + 12 + 4 + 32;
    const quint32 next = quint32(first.size() + segment - 2 - 2 - 4 - 2);
    const QByteArray entries = be(0x20030000) + be(quint32(first.size() + segment)) + be(0) + be(0) + be(kind)
                               + be(quint32(second.size())) + be(next) + be(0);
    const QByteArray index = "MPF" + QByteArray(1, '\0') + "MM" + be(42, 2) + be(8) + be(1, 2) + be(0xB002, 2)
                             + be(7, 2) + be(32) + be(26) + be(0) + entries;
    return first.left(2) + "\xff\xe2" + be(quint16(index.size() + 2), 2) + index + first.mid(2) + second;
}

} // namespace

// A directory smaller than the first is a copy at a smaller scale whatever
// its flags; a page of the same size, or a raw picture, is more to keep.
TEST(PicturesBeside, ATiffHoldsMoreOnlyWithAPictureAsLargeOrARawOne)
{
    const int grey = PHOTOMETRIC_MINISBLACK;
    const struct {
        QString path;
        bool more;
    } cases[] = {
        {tiffOf({{{350, 233}, false, grey, 0}, {{160, 106}, false, grey, 0}}), false},
        {tiffOf({{{32, 32}, false, grey, 2}, {{16, 16}, false, grey, 0}, {{8, 8}, false, grey, 0}}), false},
        {tiffOf({{{800, 600}, false, grey, 0}, {{160, 120}, false, grey, 0}}), false},
        {tiffOf({{{300, 200}, false, grey, 0}, {{300, 200}, true, grey, 0}}), false},
        {tiffOf({{{300, 200}, false, grey, 0}, {{300, 200}, false, grey, 0}}), true},
        {tiffOf({{{300, 200}, false, grey, 0}, {{298, 197}, false, grey, 0}}), true},
        {tiffOf({{{300, 200}, true, grey, 1}, {{64, 40}, false, PHOTOMETRIC_CFA, 0}}), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ImageDecoder::readHeader(c.path).morePictures, c.more) << c.path.toStdString();

    // A Canon raw file: its preview in the one directory, its mark after the header.
    const auto entry = [](quint16 tag, quint16 type, quint32 value) {
        return reversed(be(tag, 2)) + reversed(be(type, 2)) + reversed(be(1)) + reversed(be(value));
    };
    const QByteArray directory = reversed(be(7, 2)) + entry(256, 3, 8) + entry(257, 3, 8) + entry(258, 3, 8)
                                 + entry(262, 3, 1) + entry(273, 4, 106) + entry(278, 3, 8) + entry(279, 4, 64) + be(0);
    const QByteArray canon = QByteArray("II*\0\x10\0\0\0CR\x02\0\0\0\0\0", 16) + directory + QByteArray(64, 'Z');
    const ImageDecoder::FileHeader raw = ImageDecoder::readHeader(saved(canon, "cr2"));
    EXPECT_EQ(raw.size, QSize(8, 8));
    EXPECT_TRUE(raw.morePictures);
}

// Photoshop's layers, in a document or in a TIFF's data block of either
// byte order, are counted as their records bear out; a lone layer's live
// content is named, and a count the records don't bear out is no layers.
TEST(PicturesBeside, LayersAreCountedFromTheirRecordsAndALoneOnesLiveContentNamed)
{
    const auto layersOf = [](const QByteArray &psd) {
        const ImageDecoder::FileHeader header = ImageDecoder::readHeader(saved(psd, "psd"));
        return std::pair(header.layers, header.liveLayer);
    };
    using Layers = std::pair<int, QString>;
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"luni"}, {}}))), Layers(2, ""));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"luni", "lyid"}}))), Layers(1, ""));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"luni", "TySh"}}))), Layers(1, "live text"));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"PlLd", "SoLd"}}))), Layers(1, "a smart object"));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"SoCo", "vmsk"}}))), Layers(1, "a shape"));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"GdFl"}}))), Layers(1, "a fill"));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{"hue2"}}))), Layers(1, "an adjustment"));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{}}, 0, true))), Layers(1, "a layer mask"));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{}}, -3072))), Layers(0, ""));
    EXPECT_EQ(layersOf(psdOf(layerInfo({{}}).chopped(1))), Layers(0, "")) << "its pixels cut short";

    const QByteArray start("Adobe Photoshop Document Data Block\0", 36);
    const QByteArray layr = layerInfo({{}, {"TySh"}});
    EXPECT_EQ(
        ImageDecoder::readHeader(tiffOf({{{8, 8}, false, 1, 0}}, start + "8BIMLayr" + be(layr.size()) + layr)).layers,
        2);
    const QByteArray little = layerInfo({{"lfx2"}}, 0, false, true);
    const PsdReader::Layers lone =
        PsdReader::layersOfTiffBlock(start + "MIB8ryaL" + reversed(be(little.size())) + little);
    EXPECT_EQ(std::pair(lone.count, lone.live), std::pair(1, QStringLiteral("layer effects")));
}

// After a JPEG's end: a video or a picture as large is more to keep; a
// smaller copy, padding or a camera's few bytes are not, unless the index
// lists it as another kind (a stereo pair's other side).
TEST(PicturesBeside, WhatFollowsAJpegIsAVideoOrPictureOnlyWhenItHoldsOne)
{
    const QByteArray photo = jpegOf({400, 300});
    const QByteArray video = mp4();
    const auto after = [](const QByteArray &bytes) {
        const JpegTrailer::Beyond beyond = JpegTrailer::of(bytes);
        return std::pair(beyond.video, beyond.pictures);
    };
    using Beyond = std::pair<bool, int>;
    EXPECT_EQ(after(photo), Beyond(false, 0));
    EXPECT_EQ(after(photo + QByteArray(4000, '\0') + "camera bytes"), Beyond(false, 0));
    EXPECT_EQ(after(photo + video), Beyond(true, 0));
    EXPECT_EQ(after(photo + jpegOf({400, 300}) + jpegOf({300, 400})), Beyond(false, 2));
    EXPECT_EQ(after(photo + QByteArray(43, '\0') + jpegOf({160, 120})), Beyond(false, 0));
    EXPECT_EQ(after(withIndex(photo, jpegOf({160, 120}), 0x010001)), Beyond(false, 0)) << "listed as a preview";
    EXPECT_EQ(after(withIndex(photo, jpegOf({400, 300}), 0x010001)), Beyond(false, 1)) << "no copy at a smaller scale";
    EXPECT_EQ(after(withIndex(photo, jpegOf({160, 120}), 0x020002)), Beyond(false, 1)) << "listed as a stereo side";

    // A picture written from it, into a new file, doesn't announce the video
    // it lacks; the camera's other notes stay.
    const QByteArray xmp = "http://ns.adobe.com/xap/1.0/" + QByteArray(1, '\0')
                           + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                             "xmlns:Camera='http://ns.google.com/photos/1.0/camera/' Camera:MicroVideo='1' "
                             "Camera:MicroVideoOffset='1032' Camera:SpecialTypeID='shot'/></rdf:RDF></x:xmpmeta>";
    const QByteArray motion = photo.left(2) + "\xff\xe1" + be(quint16(xmp.size() + 2), 2) + xmp + photo.mid(2) + video;
    const ExportMetadata framed = ExportMetadata::prepare(ImageMetadata::fromData(motion), {}, {400, 300}, "1");
    EXPECT_FALSE(framed.xmpPacket().contains("MicroVideo"));
    EXPECT_TRUE(framed.xmpPacket().contains("shot"));

    // Told in words, from the file itself where its bytes are not at hand.
    ImageDecoder::FileHeader header;
    header.jpeg = true;
    const QString path = saved(motion, "jpg");
    EXPECT_TRUE(WrittenInPlace::loss(path, "public.jpeg", header).what.contains("a video")) << "the file read";
    EXPECT_FALSE(WrittenInPlace::loss(path, "public.jpeg", header, true, JpegTrailer::Beyond()));
}

// An animation's frames are counted as its chunks hold them, its still
// picture once whether it is a frame or not.
TEST(PicturesBeside, AnAnimatedPngShowsTheFramesItsChunksHold)
{
    const auto chunk = pngChunk;
    const QByteArray head =
        QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", be(8) + be(8) + QByteArray("\x08\x02\0\0\0", 5));
    const QByteArray frame = chunk("fcTL", QByteArray(26, '\0'));
    const QByteArray data = chunk("IDAT", "x");
    const QByteArray more = frame + chunk("fdAT", "y") + frame + chunk("fdAT", "z");
    const auto pictures = [](const QByteArray &png) { return ImageDecoder::readHeader(saved(png, "png")).pictures; };
    EXPECT_EQ(pictures(head + data + chunk("IEND", {})), 1);
    EXPECT_EQ(pictures(head + chunk("acTL", be(3) + be(0)) + frame + data + more + chunk("IEND", {})), 3);
    EXPECT_EQ(pictures(head + chunk("acTL", be(2) + be(0)) + data + more + chunk("IEND", {})), 3);
    EXPECT_EQ(pictures(head + chunk("acTL", be(9) + be(0)) + frame + data + chunk("IEND", {})), 1)
        << "as held, not as claimed";
}
