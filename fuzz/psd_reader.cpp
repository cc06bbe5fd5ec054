// Photoshop files are untrusted input: the reader must answer every byte
// sequence with a picture or an error, never a crash or a runaway allocation.
#include "platform/imaging/PsdReader.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const platform::Result<QImage> image = platform::PsdReader::read(bytes);
    if (!image.ok() && image.error().description.isEmpty())
        __builtin_trap(); // every failure says why
    platform::PsdReader::readResources(bytes);
    QByteArray copy = bytes;
    QBuffer file(&copy);
    file.open(QIODevice::ReadOnly);
    platform::PsdReader::layers(&file);
    platform::PsdReader::layersOfTiffBlock(QByteArray("Adobe Photoshop Document Data Block", 36) + bytes.mid(26));
    return 0;
}
