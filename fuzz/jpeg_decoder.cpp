// JPEGs are untrusted input: the header's walk past stray bytes, and the
// decoder's judgement of a damaged scan, must answer every byte sequence
// with a picture or an error, never a crash or a runaway allocation.
#include "platform/imaging/JpegDecoder.h"
#include "platform/imaging/JpegMarkers.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const platform::JpegMarkers::Head head = platform::JpegMarkers::head(bytes);
    // Decoded at an eighth, as a preview is: a frame of millions of blocks
    // the bytes can hold still decodes quickly.
    if (head.scanTooShort || !head.size.isValid() || qint64(head.size.width()) * head.size.height() > (qint64(1) << 26))
        return 0;
    const platform::Result<QImage> image = platform::JpegDecoder::decodeAtLeast(bytes, QSize(1, 1));
    if (!image.ok() && image.error().description.isEmpty())
        __builtin_trap(); // every failure says why
    return 0;
}
