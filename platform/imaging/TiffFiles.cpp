#include "platform/imaging/TiffFiles.h"

#include <QIODevice>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace TiffFiles {

namespace {

// Every live Watch paired with the client handle it listens to. When several watches share a
// handle, the one registered earliest is served.
std::mutex g_watchesLock;
std::vector<std::pair<const void *, Watch *>> g_watches;

// libtiff passes the client handle the file was opened with, so a message reaches only that file's
// watch. Errors with no handle, or with no watch on their handle, are dropped. The lock is held
// across keep, which is why keep takes none itself.
void keepError(thandle_t handle, const char *module, const char *format, va_list arguments)
{
    if (!handle)
        return;
    const std::lock_guard<std::mutex> guard(g_watchesLock);
    const auto it = std::find_if(g_watches.begin(), g_watches.end(),
                                 [handle](const auto &watch) { return watch.first == handle; });
    if (it == g_watches.end())
        return;
    char text[512];
    // Messages longer than 511 bytes are cut off.
    std::vsnprintf(text, sizeof text, format, arguments);
    it->second->keep(module, QString::fromLocal8Bit(text));
}

void dropWarning(thandle_t, const char *, const char *, va_list) {}

// Set as the program loads, before any thread can be in libtiff.
const struct Handlers {
    // Clearing the plain handlers keeps libtiff's default handler from printing to standard error.
    // The extended handlers then receive every message together with its client handle.
    Handlers()
    {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandlerExt(keepError);
        TIFFSetWarningHandlerExt(dropWarning);
    }
} handlers;

// Copies from the current position up to the end of the array. At or past the end, or for a count
// that is not positive, it reads nothing.
tmsize_t readBytes(thandle_t handle, void *buffer, tmsize_t count)
{
    auto *s = static_cast<Bytes *>(handle);
    const toff_t size = toff_t(s->data->size());
    if (count <= 0 || s->pos >= size)
        return 0;
    const tmsize_t n = tmsize_t(std::min<toff_t>(toff_t(count), size - s->pos));
    std::memcpy(buffer, s->data->constData() + s->pos, size_t(n));
    s->pos += toff_t(n);
    return n;
}

// Any position is accepted, even one past the end, where later reads return 0. Example: SEEK_END
// with offset 0 sets pos to the size.
toff_t seekBytes(thandle_t handle, toff_t offset, int whence)
{
    auto *s = static_cast<Bytes *>(handle);
    const toff_t size = toff_t(s->data->size());
    const toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? size : 0;
    s->pos = base + offset;
    return s->pos;
}

toff_t sizeOfBytes(thandle_t handle)
{
    return toff_t(static_cast<Bytes *>(handle)->data->size());
}

// Lends the array's own memory so libtiff can read strips in place without copying; unmapNothing
// has nothing to release.
int mapBytes(thandle_t handle, void **base, toff_t *size)
{
    const QByteArray *data = static_cast<Bytes *>(handle)->data;
    *base = const_cast<char *>(data->constData());
    *size = toff_t(data->size());
    return 1;
}

// Files are opened only for reading, so a write always reports no bytes.
tmsize_t writeNothing(thandle_t, void *, tmsize_t)
{
    return 0;
}

void unmapNothing(thandle_t, void *, toff_t) {}

// A failed device read returns -1, which libtiff takes as a read error.
tmsize_t readDevice(thandle_t handle, void *buffer, tmsize_t count)
{
    return tmsize_t(static_cast<QIODevice *>(handle)->read(static_cast<char *>(buffer), qint64(count)));
}

toff_t seekDevice(thandle_t handle, toff_t offset, int whence)
{
    auto *device = static_cast<QIODevice *>(handle);
    const qint64 base = whence == SEEK_CUR ? device->pos() : whence == SEEK_END ? device->size() : 0;
    const qint64 to = base + qint64(offset);
    // A target before the start, or a seek the device refuses, returns toff_t(-1).
    return to >= 0 && device->seek(to) ? toff_t(to) : toff_t(-1);
}

// Closing the TIFF leaves the bytes or the device open; they stay with the caller.
int closeNothing(thandle_t)
{
    return 0;
}

toff_t sizeOfDevice(thandle_t handle)
{
    return toff_t(static_cast<QIODevice *>(handle)->size());
}

// Returning 0 makes libtiff read the device through readDevice instead of mapping it.
int mapNothing(thandle_t, void **, toff_t *)
{
    return 0;
}

} // namespace

void Closer::operator()(tiff *file) const
{
    TIFFClose(file);
}

Tiff open(Bytes &bytes)
{
    const QByteArray &data = *bytes.data;
    // A TIFF header is at least 8 bytes long and starts with its byte order, II or MM; anything
    // else is never handed to libtiff. pos is reset so the same Bytes can be opened again.
    if (data.size() < 8 || !(data.startsWith("II") || data.startsWith("MM")))
        return nullptr;
    bytes.pos = 0;
    return Tiff(TIFFClientOpen("photo", "r", &bytes, readBytes, writeNothing, seekBytes, closeNothing, sizeOfBytes,
                               mapBytes, unmapNothing));
}

Tiff open(QIODevice *device)
{
    if (!device->seek(0))
        return nullptr;
    return Tiff(TIFFClientOpen("photo", "rO", device, readDevice, writeNothing, seekDevice, closeNothing,
                               sizeOfDevice, mapNothing, unmapNothing));
}

bool samplesRead(tiff *file)
{
    uint16_t bits = 1;
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(file, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(file, TIFFTAG_SAMPLEFORMAT, &format);
    // Floating-point samples are taken at 16 or 32 bits, integer samples at 1, 2, 4, 8 or 16.
    return format == SAMPLEFORMAT_IEEEFP ? bits == 16 || bits == 32
                                         : bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

bool holdsTooLittle(tiff *file, quint64 fileBytes)
{
    if (!samplesRead(file))
        return false;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(file, TIFFTAG_COMPRESSION, &compression);
    // The most bytes a byte of each coding gives: a copy; a run of 128 in
    // two; an LZW code of at least 9 bits for a string of at most 4096;
    // deflate's 258 bytes in two bits.
    double most = 0;
    // Codings without a known bound answer false, as do samples of a kind not read.
    switch (compression) {
    case COMPRESSION_NONE:
        most = 1;
        break;
    case COMPRESSION_PACKBITS:
        most = 64;
        break;
    case COMPRESSION_LZW:
        // About 3640.9 bytes out for each byte in.
        most = 4096.0 * 8 / 9;
        break;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        most = 1032;
        break;
    default:
        return false;
    }
    const bool tiled = TIFFIsTiled(file);
    uint32_t length = 0;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(file, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(file, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A missing or oversized rows-per-strip is clamped to the range 1 to length, so the default,
    // larger than any picture, becomes the whole height.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(length, 1));
    // Strips per plane, rounded up: a length of 100 at 16 rows a strip gives 7. With separate
    // planes, strip i is strip i % 7 of its own plane.
    const uint32_t stripsInPlane = std::max<uint32_t>(1, uint32_t((uint64_t(length) + rowsPerStrip - 1) / rowsPerStrip));
    // A few strips tell as well as all of a file of millions.
    constexpr uint32_t kMostLooked = 1 << 16;
    const uint32_t count = std::min(tiled ? TIFFNumberOfTiles(file) : TIFFNumberOfStrips(file), kMostLooked);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = TIFFGetStrileOffset(file, i);
        const uint64_t bytes = TIFFGetStrileByteCount(file, i);
        // A strip with neither a place nor any bytes is one that a sparse file left out, and it is
        // not judged.
        if (at == 0 && bytes == 0)
            continue;
        // Only the part of the strip lying inside the file counts.
        const uint64_t held = at >= fileBytes ? 0 : std::min<uint64_t>(bytes, fileBytes - at);
        // Example: a deflate strip holding 100 bytes can code at most 103,200 bytes. With the
        // margin, it counts as too little only when more than 206,400 bytes are needed.
        uint64_t needed = 0;
        if (tiled) {
            needed = TIFFTileSize64(file);
        } else {
            // Example: strip 13, with 7 strips a plane, is the seventh strip of its plane. It
            // starts at row 96, so it codes min(16, 100 − 96) = 4 rows.
            const uint32_t first = (i % stripsInPlane) * rowsPerStrip;
            needed = first < length ? TIFFVStripSize64(file, std::min(rowsPerStrip, length - first)) : 0;
        }
        // Far too few: a margin of twice over the bound.
        if (double(held) * most * 2 < double(needed))
            return true;
    }
    return false;
}

Watch::Watch(const void *handle)
    : m_handle(handle)
{
    const std::lock_guard<std::mutex> guard(g_watchesLock);
    // Registration happens under the shared lock, since libtiff may report on any thread.
    g_watches.emplace_back(handle, this);
}

Watch::~Watch()
{
    const std::lock_guard<std::mutex> guard(g_watchesLock);
    // Only this watch's own entry is removed, so other watches on the same handle stay.
    g_watches.erase(std::remove(g_watches.begin(), g_watches.end(), std::make_pair(m_handle, this)),
                    g_watches.end());
}

void Watch::keep(const char *module, const QString &text)
{
    // Called with the watches locked.
    if (!m_error.isEmpty())
        return;
    // Later errors about the same file are ignored; a null module becomes an empty string.
    m_error = text;
    m_module = QString::fromLocal8Bit(module ? module : "");
}

QString Watch::error() const
{
    // Read under the lock because keep may set the text from another thread.
    const std::lock_guard<std::mutex> guard(g_watchesLock);
    return m_error;
}

QString Watch::module() const
{
    const std::lock_guard<std::mutex> guard(g_watchesLock);
    return m_module;
}

} // namespace TiffFiles
} // namespace platform
