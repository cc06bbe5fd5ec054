// The metadata of every picture opened: Exiv2's parsers and our own readers
// of the formats' densities (JFIF, PNG pHYs, Photoshop resolution); what a
// framed photo carries of it, its maker note walked and placed; and what a
// JPEG holds after its picture.
#include "platform/codec/ExportMetadata.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/JpegTrailer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const platform::ImageMetadata metadata = platform::ImageMetadata::fromData(bytes);
    metadata.orientation();
    metadata.dpiWidth();
    metadata.dpiHeight();
    platform::ExportMetadata::prepare(metadata, 300.0, QSize(64, 48), QString()).exifBlob();
    platform::JpegTrailer::of(bytes);
    return 0;
}
