// The photo's XMP and IPTC through the export as they were written: a packet
// that repeats a property keeps the rest, its namespaces stay as declared,
// and a time keeps the zone it had, or none.
#include "platform/Log.h"
#include "platform/TypeTable.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/ImageEncoder.h"
#include "support/ImagingTools.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/IptcRecords.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtEndian>

using namespace platform;

namespace {

// Builds a JPEG marker segment: 0xFF, the marker byte, then a big-endian length that counts its
// own two bytes, so a 40-byte payload gets the length 42.
QByteArray segment(uchar marker, const QByteArray &payload)
{
    QByteArray length(2, '\0');
    qToBigEndian(quint16(payload.size() + 2), length.data());
    return QByteArray(1, '\xff') + char(marker) + length + payload;
}

// Builds one IIM dataset in record 2: the 0x1C tag byte, the record, the dataset number, a
// two-byte big-endian size, then the value; "Ann Artist" gets size bytes 00 0A and 15 bytes in
// all.
QByteArray record(char dataSet, const QByteArray &value)
{
    return QByteArray("\x1c\x02", 2) + dataSet + char(value.size() >> 8) + char(value.size() & 0xff) + value;
}

} // namespace

TEST(ExportXmpIptc, RepeatedPropertiesBareNamespacesAndZonelessTimesComeBackAsTheyWere)
{
    // Two rdf:Description elements both set dc:creator; the second also declares the
    // MicrosoftPhoto namespace and gives its Rating as an attribute, so the export has to keep the
    // first creator and still carry the rating.
    const QByteArray xmp = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:creator><rdf:Seq><rdf:li>Ann Artist</rdf:li></rdf:Seq></dc:creator>
<dc:rights><rdf:Alt><rdf:li xml:lang="x-default">(c) Ann Artist</rdf:li></rdf:Alt></dc:rights></rdf:Description>
<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:MicrosoftPhoto="http://ns.microsoft.com/photo/1.0" MicrosoftPhoto:Rating="50">
<dc:creator><rdf:Seq><rdf:li>Someone Else</rdf:li></rdf:Seq></dc:creator></rdf:Description>
</rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
    // One time with no zone and one with +0200; each has to come back byte for byte.
    const QByteArray iim = record(80, "Ann Artist") + record(60, "143947") + record(35, "101500+0200");
    // A Photoshop image resource with an empty, padded name; its four size bytes at offset 8 are
    // filled in from the records' length.
    QByteArray resource = QByteArray("8BIM\x04\x04\0\0", 8) + QByteArray(4, '\0') + iim;
    qToBigEndian(quint32(iim.size()), resource.data() + 8);
    QByteArray jpeg = testsupport::encodedPicture(QSize(40, 30), Qt::darkGreen, "JPEG");
    // Both segments go right after the two start-of-image bytes, ahead of everything the encoder
    // wrote.
    jpeg = jpeg.left(2) + segment(0xe1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp)
           + segment(0xed, QByteArray("Photoshop 3.0\0", 14) + resource) + jpeg.mid(2);

    QStringList lines;
    // Every log line is collected, so the test can tell when the repeated property gets reported.
    setLogSink([&](const QString &line) { lines << line; });
    const ExportMetadata m = ExportMetadata::prepare(ImageMetadata::fromData(jpeg), 300.0, QSize(60, 50), "3.0.0");
    EXPECT_TRUE(lines.isEmpty()) << "told once the framed photo is written";

    QImage framed(60, 50, QImage::Format_RGB32);
    framed.fill(Qt::white);
    const QByteArray out =
        ImageEncoder::encodeToData(framed, QString::fromLatin1(TypeTable::kJPEG), m, 0.9, nullptr).value_or("");
    // The sink is cleared before any ASSERT can return, because the lambda holds a reference to
    // the local list.
    setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Warning: ") && lines[0].contains("dc:creator")) << lines[0].toStdString();
    const ImageMetadata back = ImageMetadata::fromData(out);
    EXPECT_EQ(back.value("Xmp.dc.creator").toString(), "Ann Artist");
    EXPECT_TRUE(back.value("Xmp.dc.rights").toString().contains("(c) Ann Artist"));
    EXPECT_EQ(back.value("Xmp.MicrosoftPhoto.Rating").toString(), "50");
    // The namespace has to appear in the output bytes as a declared URI, not only resolve through
    // the reader.
    EXPECT_TRUE(out.contains("=\"http://ns.microsoft.com/photo/1.0\""));
    // Each dataset is compared as the exact bytes record() builds, so a changed size or value
    // shows in the hex dump.
    const QByteArray records = IptcRecords::inPicture(out);
    EXPECT_TRUE(records.contains(record(60, "143947"))) << records.toHex().toStdString();
    EXPECT_TRUE(records.contains(record(35, "101500+0200")));
    EXPECT_TRUE(records.contains(record(80, "Ann Artist")));
}
