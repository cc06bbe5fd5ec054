// A camera's maker note through the export: its bytes where the photo had
// them, never values read from it and written anew; a note holding a preview
// of the unframed photo, or naming one outside it, stays behind. An EXIF
// entry of no type EXIF has is left out.
#include "support/ImagingTools.h"

#include "ExternalTestReaders.h"

#include "platform/Log.h"
#include "platform/TypeTable.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/ImageEncoder.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/ImageMetadata.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QScopeGuard>
#include <QtEndian>

#include <functional>
#include <map>

using namespace platform;

namespace {

// A JPEG with the maker note Exiv2 writes from the tags `note` sets.
QByteArray cameraJpeg(const std::string &make, Exiv2::ByteOrder order,
                      const std::function<void(Exiv2::ExifData &)> &note)
{
    initializeExiv2();
    const QString path = testsupport::scratchFile(QStringLiteral("jpg"), QStringLiteral("maker"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(path, "JPEG"));
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    image->setByteOrder(order);
    image->exifData()["Exif.Image.Make"] = make;
    image->exifData()["Exif.Photo.FNumber"] = Exiv2::URational(56, 10);
    note(image->exifData());
    image->writeMetadata();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray exported(const QByteArray &photo)
{
    const ImageMetadata metadata = ImageMetadata::fromData(photo);
    const ExportMetadata m = ExportMetadata::prepare(metadata, 300.0, QSize(80, 60), QStringLiteral("3.0.0"));
    QImage framed(80, 60, QImage::Format_RGB32);
    framed.fill(Qt::white);
    return ImageEncoder::encodeToData(framed, QString::fromLatin1(TypeTable::kJPEG), m, 0.9, nullptr).value_or("");
}

// The note's bytes, where it began and every tag Exiv2 reads from it.
std::map<std::string, std::string> makerNote(const QByteArray &jpeg)
{
    std::map<std::string, std::string> note;
    const ImageMetadata metadata = ImageMetadata::fromData(jpeg);
    for (const Exiv2::Exifdatum &d : metadata.exifData()) {
        if (d.key() == "Exif.Photo.MakerNote" || Exiv2::ExifTags::isMakerGroup(d.groupName()))
            note[d.key()] = d.toString();
    }
    return note;
}

// Big-endian TIFF words, for blocks written by hand.
QByteArray be(quint32 v, int bytes)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b.right(bytes);
}
QByteArray entry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    return be(tag, 2) + be(type, 2) + be(count, 4) + be(value, 4);
}
QByteArray jpegOf(QColor colour, int width, int height)
{
    return testsupport::encodedPicture(QSize(width, height), colour, "JPEG");
}

// A JPEG holding `block` as its EXIF, after the JFIF header as the framed
// photo has it: offsets exiftool tells as places in the file read alike.
QByteArray withExif(const QByteArray &block)
{
    const QByteArray jpeg = jpegOf(Qt::darkCyan, 64, 48);
    return jpeg.left(20) + "\xff\xe1" + be(quint32(block.size() + 8), 2) + QByteArray("Exif\0\0", 6) + block
           + jpeg.mid(20);
}

// A JPEG whose EXIF block is written by hand: IFD0 with the make, the Exif
// directory with an f-number and the note, the note (told where it will
// lie), then `tail`.
QByteArray handMadeJpeg(const QByteArray &make, const std::function<QByteArray(quint32)> &note,
                        const QByteArray &tail = {})
{
    const QByteArray name = make + QByteArray(2 - make.size() % 2, '\0');
    const quint32 exifAt = 38 + quint32(name.size());
    const QByteArray bytes = note(exifAt + 38);
    QByteArray block = QByteArray("MM\0*", 4) + be(8, 4) + be(2, 2) + entry(0x010f, 2, quint32(make.size() + 1), 38)
                       + entry(0x8769, 4, 1, exifAt) + be(0, 4) + name;
    block += be(2, 2) + entry(0x829d, 5, 1, exifAt + 30) + entry(0x927c, 7, quint32(bytes.size()), exifAt + 38)
             + be(0, 4) + be(56, 4) + be(10, 4) + bytes + tail;
    return withExif(block);
}

// An Olympus photo, its EXIF little-endian as the camera writes it, whose
// camera settings name a preview, valid or not, `length` bytes at `start`.
QByteArray olympusJpeg(quint32 valid, quint32 start, quint32 length)
{
    const auto le = [](quint32 v, int bytes) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b.left(bytes);
    };
    const auto word = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
    };
    const QByteArray note = QByteArray("OLYMPUS\0II\3\0", 12) + le(1, 2) + word(0x2020, 13, 1, 30) + le(0, 4) + le(3, 2)
                            + word(0x0100, 4, 1, valid) + word(0x0101, 4, 1, start) + word(0x0102, 4, 1, length)
                            + le(0, 4);
    return withExif(QByteArray("II*\0", 4) + le(8, 4) + le(2, 2) + word(0x010f, 2, 22, 38) + word(0x8769, 4, 1, 60)
                    + le(0, 4) + QByteArray("OLYMPUS IMAGING CORP.", 22) + le(2, 2) + word(0x829d, 5, 1, 90)
                    + word(0x927c, 7, quint32(note.size()), 98) + le(0, 4) + le(56, 4) + le(10, 4) + note);
}

// A note of one directory: a bit depth (0x0e22, four shorts) at `valueAt`
// from its TIFF header; a Nikon note carries one after its name.
QByteArray directoryNote(const QByteArray &name, bool ownHeader, quint32 valueAt, bool valueInside)
{
    QByteArray directory = be(1, 2) + entry(0x0e22, 3, 4, valueAt) + be(0, 4);
    if (valueInside)
        directory += be(1, 4) + be(12 << 16, 4);
    return ownHeader ? name + QByteArray("MM\0*", 4) + be(8, 4) + directory : name + directory;
}

// A directory in either byte order, its values after it, their offsets
// counted so that the directory lies at `at`; each tag a string, a short and
// a rational, so readers show what they read.
QByteArray directoryAt(bool big, quint32 at, const QList<quint16> &tags, const QByteArray &text = "Example 1.0")
{
    const auto word = [big](quint32 v, int bytes) {
        QByteArray b(4, '\0');
        big ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return big ? b.right(bytes) : b.left(bytes);
    };
    const quint32 valuesAt = at + 2 + quint32(tags.size()) * 12 + 4;
    QByteArray directory = word(quint32(tags.size()), 2);
    QByteArray values;
    for (int i = 0; i < tags.size(); ++i) {
        const QByteArray value = i % 3 == 0   ? text + QByteArray(1 + text.size() % 2, '\0')
                                 : i % 3 == 1 ? word(2, 2) + word(7, 2) + word(quint32(i), 2)
                                              : word(quint32(i + 1), 4) + word(10, 4);
        const quint16 type = i % 3 == 0 ? 2 : i % 3 == 1 ? 3 : 5;
        const quint32 count = i % 3 == 0 ? quint32(text.size() + 1) : i % 3 == 1 ? 3 : 1;
        directory += word(tags[i], 2) + word(type, 2) + word(count, 4) + word(valuesAt + quint32(values.size()), 4);
        values += value;
    }
    return directory + word(0, 4) + values;
}

// What exiftool reads from the maker note of each photo and of its framed
// copy, by tag, one after the other.
QStringList notesReadBeforeAndAfter(const QList<QByteArray> &photos)
{
    QStringList paths;
    for (const QByteArray &photo : photos) {
        for (const QByteArray &bytes : {photo, exported(photo)}) {
            paths << testsupport::scratchFile(QStringLiteral("jpg"), QStringLiteral("note"));
            QFile file(paths.last());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
    }
    const QString out =
        externalreaders::run(QStringLiteral("exiftool"), QStringList{"-j", "-a", "-G1", "-MakerNotes:all"} + paths);
    QStringList notes;
    for (const QJsonValue &file : QJsonDocument::fromJson(out.toUtf8()).array()) {
        QJsonObject tags = file.toObject();
        tags.remove(QStringLiteral("SourceFile"));
        notes.append(QString::fromUtf8(QJsonDocument(tags).toJson()));
    }
    EXPECT_EQ(notes.size(), paths.size());
    return notes;
}

} // namespace

TEST(ExportMakerNote, ANoteIsCarriedByteForByteWhereThePhotoHadItOrNotAtAll)
{
    const QByteArray canon = cameraJpeg("Canon", Exiv2::bigEndian, [](Exiv2::ExifData &exif) {
        exif["Exif.Canon.ImageType"] = std::string("Canon EOS Test JPEG");
        exif["Exif.Canon.FirmwareVersion"] = std::string("Firmware Version 1.0.0");
        Exiv2::UShortValue settings;
        settings.read("92 2 0 4 0 0 0 3 65535 1 0 0 0 0 0 0 15 3 1 16385 0 32767 65535 88 18 1 32");
        exif.add(Exiv2::ExifKey("Exif.Canon.CameraSettings"), &settings);
    });
    const QByteArray nikon = cameraJpeg("NIKON CORPORATION", Exiv2::littleEndian, [](Exiv2::ExifData &exif) {
        exif["Exif.Nikon3.Quality"] = std::string("FINE   ");
        exif["Exif.Nikon3.Sharpening"] = std::string("NORMAL");
    });
    // A note Exiv2 does not read is found in the file.
    const QByteArray unknown = cameraJpeg("Example Phone", Exiv2::littleEndian, [](Exiv2::ExifData &exif) {
        const Exiv2::DataValue bytes(reinterpret_cast<const Exiv2::byte *>("EXAMPLE\0\1\0\2\0\3\0\4\0\5\0\6\0"), 20);
        exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &bytes);
    });
    for (const QByteArray &photo : {canon, nikon, unknown}) {
        const std::map<std::string, std::string> before = makerNote(photo);
        ASSERT_TRUE(before.count("Exif.Photo.MakerNote") && before.count("Exif.MakerNote.Offset"));
        EXPECT_EQ(makerNote(exported(photo)), before) << before.at("Exif.MakerNote.Offset");
    }
    EXPECT_GT(makerNote(canon).size(), 20u) << "the note's tags were read";

    const QByteArray casio = cameraJpeg("CASIO COMPUTER CO.,LTD.", Exiv2::bigEndian, [](Exiv2::ExifData &exif) {
        const QByteArray preview(300, '\xff');
        const Exiv2::DataValue bytes(reinterpret_cast<const Exiv2::byte *>(preview.constData()), preview.size());
        exif.add(Exiv2::ExifKey("Exif.Casio2.PreviewImage"), &bytes);
    });
    ASSERT_TRUE(makerNote(casio).count("Exif.Casio2.PreviewImage"));
    const QByteArray framed = exported(casio);
    EXPECT_TRUE(makerNote(framed).empty()) << "no preview of the unframed photo";
    EXPECT_EQ(ImageMetadata::fromData(framed).value(QStringLiteral("Exif.Photo.FNumber")).toString(), "56/10");
}

TEST(ExportMakerNote, ANoteHoldingAPictureOrNamingBytesOutsideItselfStaysBehindAndACleanOneGoesAsItIs)
{
    const QByteArray preview = jpegOf(Qt::darkRed, 32, 24);
    const QByteArray nikon("Nikon\0\2\x10\0\0", 10);
    const QByteArray zeros(16, '\0');
    const struct {
        const char *what;
        QByteArray photo;
    } dropped[] = {
        {"a note that is a picture", handMadeJpeg("SAMSUNG", [&](quint32) { return preview; })},
        {"a value past the note's end, from its own header",
         handMadeJpeg(
             "NIKON CORPORATION", [&](quint32) { return directoryNote(nikon, true, 8 + 18 + 4, false); }, zeros)},
        {"a value past the end of a note Exiv2 does not read",
         handMadeJpeg(
             "Example Phone",
             [&](quint32 at) { return directoryNote(QByteArray("EXAMPLE\0", 8), false, at + 30, false); }, zeros)},
        {"a value before the note, from the TIFF header",
         handMadeJpeg("Canon", [&](quint32) { return directoryNote({}, false, 22, false) + zeros; })},
        // A preview named past the photo's end: in the framed photo its place holds other bytes.
        {"a thumbnail past the end of the file", handMadeJpeg("KONICA MINOLTA",
                                                              [&](quint32) {
                                                                  return be(2, 2) + entry(0x0088, 4, 1, 900000)
                                                                         + entry(0x0089, 4, 1, 5000) + be(0, 4);
                                                              })},
        {"a preview marked valid past the end of the file", olympusJpeg(1, 900000, 5000)},
        {"a preview's place among values past the end of the file",
         handMadeJpeg("Canon",
                      [&](quint32 at) {
                          return be(1, 2) + entry(0x00b6, 4, 6, at + 18) + be(0, 4) + be(24, 4) + be(1, 4) + be(5000, 4)
                                 + be(160, 4) + be(120, 4) + be(900000, 4);
                      })},
    };
    for (const auto &c : dropped) {
        ASSERT_TRUE(ImageMetadata::fromData(c.photo).contains("Exif.Photo.MakerNote")) << c.what;
        const QByteArray framed = exported(c.photo);
        EXPECT_TRUE(makerNote(framed).empty()) << c.what;
        EXPECT_EQ(ImageMetadata::fromData(framed).value(QStringLiteral("Exif.Photo.FNumber")).toString(), "56/10");
    }

    const QByteArray clean =
        handMadeJpeg("NIKON CORPORATION", [&](quint32) { return directoryNote(nikon, true, 8 + 18, true); });
    const std::map<std::string, std::string> before = makerNote(clean);
    ASSERT_EQ(before.at("Exif.Nikon3.0x0e22"), "0 1 12 0");
    EXPECT_EQ(makerNote(exported(clean)), before);
}

TEST(ExportMakerNote, EachMakersNoteIsFoundWhereItsMakerPutsItAndGoesWithEveryValueAsExiftoolReadsIt)
{
    // Each maker's header, then its directory; its offsets count from the
    // note, the photo's TIFF header, or where a moved note was.
    const QList<quint16> eleven = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0a, 0x0b, 0x0c};
    const struct {
        const char *make;
        QByteArray header;
        bool big;
        bool fromTiffHeader;
        qint32 shift;
        QList<quint16> tags;
    } kept[] = {
        {"Apple", QByteArray("Apple iOS\0\0\1MM", 14), true, false, 0, eleven},
        {"NIKON", QByteArray("Nikon\0\1\0", 8), false, true, 0, eleven.mid(0, 8)},
        {"Canon", {}, true, true, 128, eleven}, // moved 128 bytes towards the start, with Canon's footer
        {"OLYMPUS OPTICAL CO.,LTD", QByteArray("OLYMP\0\1\0", 8), true, true, 0, {0x0200, 0x0201, 0x0207}},
        {"OLYMPUS IMAGING CORP.", QByteArray("OLYMPUS\0II\3\0", 12), false, false, 0, {0x0200, 0x0201, 0x0207}},
        {"SONY", QByteArray("SONY DSC \0\0\0", 12), true, true, 0, {0xb020, 0xb040}},
        {"FUJIFILM", QByteArray("FUJIFILM\x0c\0\0\0", 12), false, false, 0, {0x1000, 0x1001, 0x1002}},
        {"Panasonic", QByteArray("Panasonic\0\0\0", 12), true, true, 0, {0x0051, 0x0002}},
        {"PENTAX Corporation", QByteArray("AOC\0MM", 6), true, true, 0, {0x003f, 0x0001}},
        {"PENTAX", QByteArray("PENTAX \0MM", 10), true, false, 0, {0x003f, 0x0001}},
        {"NIKON CORPORATION", QByteArray("Nikon\0\2\x10\0\0II*\0\x08\0\0\0", 18), false, false, -10, eleven},
    };
    QStringList warnings;
    setLogSink([&](const QString &line) { warnings << line; });
    const auto unsink = qScopeGuard([] { setLogSink(nullptr); });
    QList<QByteArray> photos;
    for (const auto &c : kept) {
        photos << handMadeJpeg(c.make, [&](quint32 at) {
            const quint32 directory = (c.fromTiffHeader ? at : 0) + quint32(c.header.size() + c.shift);
            return c.header + directoryAt(c.big, directory, c.tags)
                   + (c.shift > 0 ? QByteArray("MM\0*", 4) + be(at + quint32(c.shift), 4) : QByteArray());
        });
    }
    const QStringList read = notesReadBeforeAndAfter(photos);
    ASSERT_EQ(read.size(), 2 * photos.size());
    for (qsizetype i = 0; i < read.size(); i += 2) {
        EXPECT_GE(read[i].count(QLatin1Char('\n')), 4) << kept[i / 2].make << " has a note exiftool reads";
        EXPECT_EQ(read[i + 1].toStdString(), read[i].toStdString()) << kept[i / 2].make;
    }
    EXPECT_EQ(warnings.join('\n').toStdString(), "") << "no note was left out";

    // One left out says which and why.
    warnings.clear();
    exported(handMadeJpeg(
        "NIKON CORPORATION",
        [&](quint32) { return directoryNote(QByteArray("Nikon\0\2\x10\0\0", 10), true, 8 + 18 + 4, false); },
        QByteArray(16, '\0')));
    exported(handMadeJpeg("SAMSUNG", [&](quint32) { return jpegOf(Qt::darkRed, 32, 24); }));
    exported(handMadeJpeg("KONICA MINOLTA", [&](quint32) {
        return be(2, 2) + entry(0x0088, 4, 1, 900000) + entry(0x0089, 4, 1, 5000) + be(0, 4);
    }));
    setLogSink(nullptr);
    EXPECT_EQ(warnings.join('\n').toStdString(),
              "Warning: the photo's NIKON CORPORATION maker note is left out of the framed photo: the value of its "
              "tag 0x0e22 lies outside it.\n"
              "Warning: the photo's SAMSUNG maker note is left out of the framed photo: it holds a picture, a preview "
              "of the unframed photo.\n"
              "Warning: the photo's KONICA MINOLTA maker note is left out of the framed photo: the preview it names "
              "lies outside it.");
}

TEST(ExportMakerNote, ANoteNamingAPreviewThatIsNotThereGoesWithEveryValueAsExiftoolReadsIt)
{
    const auto made = [](const char *make, const QByteArray &note) {
        return handMadeJpeg(make, [=](quint32) { return note; });
    };
    QList<QByteArray> photos = {
        // Its preview's directory past the note's end.
        made("NIKON CORPORATION", QByteArray("Nikon\0\2\x10\0\0MM\0*\0\0\0\x08", 18) + be(3, 2)
                                      + entry(0x0001, 7, 4, 0x30323130) + entry(0x0002, 3, 2, 0x00640064)
                                      + entry(0x0011, 4, 1, 4000) + be(0, 4)),
        // Its preview marked not valid, at 0 and 0 bytes long, or past the end of the file.
        olympusJpeg(0, 0, 0),
        olympusJpeg(0, 900000, 5000),
    };
    // Its preview's directory just past its end, where the photo holds no
    // directory (one cut short, or none): in the framed photo the EXIF's own
    // directories follow it.
    for (const quint32 past : {0, 4, 8}) {
        photos << handMadeJpeg(
            "NIKON CORPORATION",
            [&](quint32 at) {
                const QByteArray head = QByteArray("Nikon\0\2\x10\0\0MM\0*\0\0\0\x08", 18) + be(3, 2)
                                        + entry(0x0001, 7, 4, 0x30323130) + entry(0x0002, 3, 2, 0x00640064);
                // Its end where the framed photo's next directory begins.
                const quint32 padding = (4 - (at + head.size() + 16) % 4) % 4;
                const quint32 size = quint32(head.size()) + 16 + padding;
                return head + entry(0x0011, 4, 1, size - 10 + past) + be(0, 4) + QByteArray(padding, ' ');
            },
            past ? QByteArray(16, '\xff') : be(5, 2) + entry(0x011a, 5, 1, 0xa0) + QByteArray(8, '\xff'));
    }
    const QStringList read = notesReadBeforeAndAfter(photos);
    ASSERT_EQ(read.size(), 2 * photos.size());
    for (qsizetype i = 0; i < read.size(); i += 2) {
        EXPECT_GE(read[i].count(QLatin1Char('\n')), 4) << read[i].toStdString();
        EXPECT_EQ(read[i + 1].toStdString(), read[i].toStdString());
    }
}

TEST(ExportMakerNote, AnEntryOfNoTypeExifHasIsLeftOutAndEveryDirectoryReadsInExiftool)
{
    // Of type 0 in IFD0, 14 in the Exif directory, 16 in the GPS one; each
    // after the first entry, where exiftool reads on past it.
    const QByteArray photo =
        withExif(QByteArray("MM\0*", 4) + be(8, 4) + be(4, 2) + entry(0x010f, 2, 4, 0x534f4e59) + entry(0x0001, 0, 4, 7)
                 + entry(0x8769, 4, 1, 62) + entry(0x8825, 4, 1, 112) + be(0, 4) + be(3, 2) + entry(0x829d, 5, 1, 104)
                 + entry(0x9999, 14, 2, 0x00410042) + entry(0x9209, 3, 1, 0x00100000) + be(0, 4) + be(56, 4) + be(10, 4)
                 + be(2, 2) + entry(0x0000, 1, 4, 0x02030000) + entry(0x0005, 16, 1, 104) + be(0, 4));
    const QByteArray framed = exported(photo);
    const ImageMetadata written = ImageMetadata::fromData(framed);
    for (const Exiv2::Exifdatum &datum : written.exifData())
        EXPECT_TRUE(datum.typeId() >= Exiv2::unsignedByte && datum.typeId() <= Exiv2::tiffIfd) << datum.key();
    const QString path = testsupport::scratchFile(QStringLiteral("jpg"), QStringLiteral("types"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(framed) == framed.size());
    file.close();
    const QJsonObject tags = externalreaders::exiftool(path);
    EXPECT_EQ(tags.value("IFD0:Make").toString(), "SONY");
    EXPECT_EQ(tags.value("ExifIFD:FNumber").toDouble(), 5.6);
    EXPECT_EQ(tags.value("ExifIFD:Flash").toInt(), 16);
    EXPECT_EQ(tags.value("GPS:GPSVersionID").toString(), "2 3 0 0");
}
