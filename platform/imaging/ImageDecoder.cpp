#include "platform/imaging/ImageDecoder.h"

#include "platform/FileBytes.h"
#include "platform/TimingLog.h"
#include "platform/imaging/DecodeErrors.h"
#include "platform/imaging/HeifDecoder.h"
#include "platform/imaging/JpegDecoder.h"
#include "platform/imaging/JpegMarkers.h"
#include "platform/imaging/PdfDocument.h"
#include "platform/imaging/PsdReader.h"
#include "platform/imaging/TiffCmykReader.h"
#include "platform/imaging/TiffFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

void ImageDecoder::raiseAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        long long megabytes = 0;
        if (pages > 0 && pageSize > 0)
            megabytes = (long long)pages * pageSize / (1024 * 1024) / 2;
        megabytes = std::max<long long>(megabytes, 1024);
        megabytes = std::min<long long>(megabytes, INT_MAX);
        QImageReader::setAllocationLimit(int(megabytes));
    });
}

namespace {

// libtiff's reason for a TIFF Qt could not read: its "Sorry, ..." is a kind
// it does not read, anything else damage.
Error tiffReadError(QString reason)
{
    // Some reasons begin with the name the reader gave the file.
    static const QRegularExpression fileName(QStringLiteral("^\\S+: "));
    reason.remove(fileName);
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    static const QLatin1String sorry("Sorry, ");
    if (reason.startsWith(sorry))
        return describedError(
            QStringLiteral("It is a TIFF picture of a kind not read here (%1).").arg(reason.mid(sorry.size())),
            int(DecodeError::KindNotRead));
    return describedError(reason, int(DecodeError::Damaged));
}

std::atomic<qint64> simulatedMemory{0};
std::atomic<qint64> decodes{0};

// A photo is held decoded once; framing it draws a canvas larger by its
// frames and, for a shadow, a layer the size of that canvas.
constexpr qint64 kBytesPerPixel = 4;
constexpr qint64 kCopiesWhileFraming = 4;
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();

// The number in a small text file ("max" and unreadable files are no limit).
qint64 numberInFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kUnlimited;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value : kUnlimited;
}

// A "Name:   1234 kB" line of a /proc file, in bytes.
qint64 procField(const QString &path, const QByteArray &name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith(name + ':'))
            continue;
        const QList<QByteArray> parts = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 kb = parts.value(0).toLongLong(&ok);
        return ok ? kb * 1024 : -1;
    }
    return -1;
}

// What the control groups this process runs in still let it have: the
// tightest of the limits less their use, from its own group up.
qint64 controlGroupRoom()
{
    qint64 room = kUnlimited;
    const auto walk = [&room](QString group, const QString &root, const QString &limitFile, const QString &usageFile) {
        for (;;) {
            const QString dir = root + group;
            const qint64 limit = numberInFile(dir + limitFile);
            // Version 1 writes "no limit" as a huge number.
            if (limit < (qint64(1) << 60)) {
                const qint64 used = numberInFile(dir + usageFile);
                room = std::min(room, used == kUnlimited ? limit : std::max<qint64>(0, limit - used));
            }
            if (group.isEmpty() || group == QLatin1String("/"))
                return;
            group.truncate(std::max<qsizetype>(0, group.lastIndexOf(QLatin1Char('/'))));
        }
    };
    QFile own(QStringLiteral("/proc/self/cgroup"));
    if (!own.open(QIODevice::ReadOnly))
        return room;
    for (const QByteArray &line : own.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QString group = QString::fromUtf8(fields.mid(2).join(':'));
        if (fields[0] == "0" && fields[1].isEmpty())
            walk(group, QStringLiteral("/sys/fs/cgroup"), QStringLiteral("/memory.max"),
                 QStringLiteral("/memory.current"));
        else if (fields[1].split(',').contains("memory"))
            walk(group, QStringLiteral("/sys/fs/cgroup/memory"), QStringLiteral("/memory.limit_in_bytes"),
                 QStringLiteral("/memory.usage_in_bytes"));
    }
    return room;
}

// What a resource limit leaves above what the process already uses.
qint64 resourceLimitRoom(int resource, const QByteArray &usedField)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    const qint64 cap = limit.rlim_cur > rlim_t(kUnlimited) ? kUnlimited : qint64(limit.rlim_cur);
    const qint64 used = procField(QStringLiteral("/proc/self/status"), usedField);
    return std::max<qint64>(0, cap - std::max<qint64>(0, used));
}

} // namespace

QString ImageDecoder::memoryText(double bytes)
{
    // Below a gigabyte in megabytes: "0.0 GB" would say nothing.
    const double gb = bytes / double(qint64(1) << 30);
    if (gb < 1)
        return QString::number(std::max(1.0, std::ceil(bytes / double(1 << 20))), 'f', 0) + QStringLiteral(" MB");
    return QString::number(gb, 'f', gb < 100 ? 1 : 0) + QStringLiteral(" GB");
}

qint64 ImageDecoder::machineMemory()
{
    if (const qint64 simulated = simulatedMemory.load())
        return simulated;
    // Not all of RAM: what the system has free or can give back, what the
    // control group allows, and what the address-space and data limits leave.
    qint64 room = procField(QStringLiteral("/proc/meminfo"), "MemAvailable");
    if (room < 0) {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        room = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : kUnlimited;
    }
    room = std::min(room, controlGroupRoom());
    room = std::min(room, resourceLimitRoom(RLIMIT_AS, "VmSize"));
    room = std::min(room, resourceLimitRoom(RLIMIT_DATA, "VmData"));
    return room;
}

qint64 ImageDecoder::decodeCount()
{
    return decodes.load();
}

void ImageDecoder::setMachineMemory(qint64 bytes)
{
    simulatedMemory.store(std::max<qint64>(bytes, 0));
}

namespace {

// A decoder's picture or its error into the result.
void take(ImageDecoder::Result &result, Result<QImage> decoded)
{
    if (decoded.ok())
        result.image = std::move(decoded).value();
    else
        result.error = decoded.error();
}

// A JPEG the memory ran out under is refused as one too large for it, not
// as damaged.
void take(ImageDecoder::Result &result, Result<QImage> decoded, JpegDecoder::Status status)
{
    take(result, std::move(decoded));
    if (status != JpegDecoder::Status::OutOfMemory)
        return;
    result.tooLarge = true;
    result.error = describedError(QStringLiteral("There is not enough memory for it."), int(DecodeError::OutOfMemory));
    result.error.userInfo.insert(QString::fromLatin1(kOutOfMemoryKey), true);
}

// A JPEG's as our decoder says it; a PNG's or TIFF's, whose strips may be
// short of what their header says while the file goes on.
constexpr const char *kEndsEarly = "the file ends early";
constexpr const char *kDataTooShort = "its data is too short for the picture its header claims";

// Whether a PNG's bytes are far too few for the rows its header claims:
// deflate makes at most 1032 bytes of one (a 258-byte run in two bits).
bool pngHoldsTooLittle(QByteArrayView head, qint64 fileBytes)
{
    if (head.size() < 26 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.sliced(12, 4) != "IHDR")
        return false;
    const auto *p = reinterpret_cast<const uchar *>(head.data());
    const double width = qFromBigEndian<quint32>(p + 16), height = qFromBigEndian<quint32>(p + 20);
    const int depth = p[24];
    int channels = 0;
    switch (p[25]) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return false;
    }
    // Each row filtered: a byte more. Far too few: a margin of twice over the bound.
    const double rows = height * (std::ceil(width * channels * depth / 8) + 1);
    return double(std::max<qint64>(fileBytes, 0)) * 1032 * 2 < rows;
}

// Why the bytes of a JPEG (as libjpeg takes it: from its start of picture
// on), a PNG or a TIFF are far too few for the picture its header claims,
// by a bound no real file goes under (a JPEG's first scan spends at least a
// bit on a block; see TiffFiles for a TIFF's); empty when they are not. The
// device is left where it was.
QString shortOfItsPicture(QIODevice &device)
{
    const qint64 pos = device.pos();
    const QByteArray head = device.seek(0) ? device.read(32) : QByteArray();
    const char *reason = nullptr;
    if (head.startsWith("\xff\xd8")) {
        reason = JpegMarkers::head(device).scanTooShort ? kEndsEarly : nullptr;
    } else if (head.startsWith("II") || head.startsWith("MM")) {
        const TiffFiles::Tiff tiff = TiffFiles::open(&device);
        reason = tiff && TiffFiles::holdsTooLittle(tiff.get(), quint64(device.size())) ? kDataTooShort : nullptr;
    } else {
        reason = pngHoldsTooLittle(head, device.size()) ? kDataTooShort : nullptr;
    }
    device.seek(pos);
    return QString::fromLatin1(reason);
}

// The same of a file's bytes, its TIFF opened as `tiff` (null when none is).
QString shortOfItsPicture(const QByteArray &data, const TiffCmykReader *tiff)
{
    if (data.startsWith("\xff\xd8"))
        return JpegMarkers::head(data).scanTooShort ? QString::fromLatin1(kEndsEarly) : QString();
    if ((tiff && tiff->holdsTooLittle()) || pngHoldsTooLittle(data, data.size()))
        return QString::fromLatin1(kDataTooShort);
    return {};
}

// The size Qt's reader finds; none for a JPEG whose scan is too short for
// it, as for a JPEG of our own decoder (the decode says why).
QSize sizeOf(QImageReader &reader, const QByteArray &data)
{
    return data.startsWith("\xff\xd8") && JpegMarkers::head(data).scanTooShort ? QSize() : reader.size();
}

} // namespace

bool ImageDecoder::fitsInMemory(const QSize &size, Error *error, const QSize &pictureSize, qint64 heldBytes)
{
    if (size.width() <= 0 || size.height() <= 0)
        return true;
    // In floating point: a header of 2^30 x 2^30 pixels would wrap 64 bits.
    // Exact up to 2^53 bytes, far beyond any memory.
    const double needed = double(size.width()) * double(size.height()) * double(kBytesPerPixel * kCopiesWhileFraming)
                          + double(std::max<qint64>(heldBytes, 0));
    const qint64 memory = machineMemory();
    if (needed <= double(memory))
        return true;
    setError(error, QStringLiteral("The picture is %1 × %2 pixels: opening and framing it needs about %3, "
                                   "more than the %4 of memory Kantelo can have now. Close other programs, "
                                   "or open a smaller copy of the picture.")
                        .arg(pictureSize.isValid() ? pictureSize.width() : size.width())
                        .arg(pictureSize.isValid() ? pictureSize.height() : size.height())
                        .arg(memoryText(needed), memoryText(double(memory))));
    return false;
}

QSize ImageDecoder::headerSize(const QByteArray &data)
{
    if (JpegDecoder::canDecode(data))
        return JpegDecoder::storedSize(data);
    if (HeifDecoder::canDecode(data))
        return HeifDecoder::storedSize(data);
    if (PsdReader::canRead(data)) {
        // Signature, version, six reserved bytes, channels, then height and width.
        if (data.size() < 22)
            return {};
        const uchar *p = reinterpret_cast<const uchar *>(data.constData());
        const quint32 height = qFromBigEndian<quint32>(p + 14), width = qFromBigEndian<quint32>(p + 18);
        if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
            return {};
        return QSize(int(width), int(height));
    }
    if (data.startsWith("%PDF-") || isPdf(data))
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readsRaster(reader) ? sizeOf(reader, data) : QSize();
}

bool ImageDecoder::isRasterFormat(const QByteArray &format)
{
    static const QByteArrayList kinds = {"bmp", "cur", "gif", "icns", "ico",  "jpeg", "jpg",  "mng", "pbm", "pgm",
                                         "png", "ppm", "tga", "tif",  "tiff", "wbmp", "webp", "xbm", "xpm"};
    return kinds.contains(format.toLower());
}

bool ImageDecoder::readsRaster(QImageReader &reader, Error *error)
{
    reader.setDecideFormatFromContent(true);
    // Asking for the kind looks at the first bytes only: a drawing is not
    // parsed, so nothing it names is read.
    const QByteArray format = reader.format();
    if (isRasterFormat(format))
        return true;
    if (error) {
        *error = format.isEmpty()
                     ? describedError(reader.errorString(), int(DecodeError::Damaged))
                     : describedError(QStringLiteral("Pictures of the kind \u201c%1\u201d are not read here.")
                                          .arg(QString::fromLatin1(format.toUpper())),
                                      int(DecodeError::KindNotRead));
    }
    return false;
}

QImage ImageDecoder::rasterFromData(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readRaster(reader);
}

QImage ImageDecoder::readRaster(QImageReader &reader)
{
    if (!readsRaster(reader) || !reader.device() || !fitsInMemory(reader.size())
        || !shortOfItsPicture(*reader.device()).isEmpty())
        return {};
    return reader.read();
}

namespace {

// The size in a JPEG's frame header; none where the coded data is too short
// for it (the decode tells that picture damaged).
QSize jpegSize(QFile &file)
{
    const JpegMarkers::Head head = JpegMarkers::head(file);
    return head.scanTooShort ? QSize() : head.size;
}

// Whether the directory libtiff is on holds a reduced-resolution copy of
// another picture, as either of its subfile tags says.
bool isReducedCopy(TIFF *tiff)
{
    uint32_t kind = 0;
    uint16_t oldKind = 0;
    return (TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &kind) && (kind & FILETYPE_REDUCEDIMAGE))
           || (TIFFGetField(tiff, TIFFTAG_OSUBFILETYPE, &oldKind) && oldKind == OFILETYPE_REDUCEDIMAGE);
}

// Whether the directory libtiff is on holds a picture beside one of
// `framed` pixels: a raw picture, or one not flagged as a reduced copy
// that is no copy of it at a smaller scale either.
bool isFurtherPicture(TIFF *tiff, const QSize &framed)
{
    if (isReducedCopy(tiff))
        return false;
    // Samples of a colour filter array, or a raw picture's linear ones.
    constexpr uint16_t kLinearRaw = 34892;
    uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)
        && (photometric == PHOTOMETRIC_CFA || photometric == kLinearRaw))
        return true;
    uint32_t width = 0;
    uint32_t length = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
    return !ImageDecoder::isReducedSize(
        QSize(int(std::min<uint32_t>(width, INT_MAX)), int(std::min<uint32_t>(length, INT_MAX))), framed);
}

// Whether a TIFF on its first directory, a picture of `framed` pixels, holds
// another picture: a later page, or a sub-directory of the first one's. A
// directory libtiff can't read is no picture to keep.
bool holdsMorePictures(TIFF *tiff, const QSize &framed)
{
    uint16_t count = 0;
    uint64_t *offsets = nullptr;
    std::vector<uint64_t> below;
    if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
        below.assign(offsets, offsets + count);
    // Past a few reduced copies a run of them is no real file's.
    constexpr int kMostLooked = 64;
    for (int looked = 0; looked < kMostLooked && TIFFReadDirectory(tiff); ++looked) {
        if (isFurtherPicture(tiff, framed))
            return true;
    }
    below.resize(std::min<size_t>(below.size(), kMostLooked));
    return std::any_of(below.begin(), below.end(),
                       [&](uint64_t at) { return TIFFSetSubDirectory(tiff, at) && isFurtherPicture(tiff, framed); });
}

// The layers a TIFF keeps in Photoshop's data block beside its picture.
PsdReader::Layers tiffLayers(TIFF *tiff)
{
    uint32_t length = 0;
    const void *data = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGESOURCEDATA, &length, &data) || !data)
        return {};
    return PsdReader::layersOfTiffBlock(
        QByteArray::fromRawData(static_cast<const char *>(data), qsizetype(std::min<uint32_t>(length, INT_MAX))));
}

// A TIFF's size and bits a sample, from its first directory (classic or
// big), as libtiff reads it, and whether it holds more than that picture.
// None when libtiff can't: the decode says why.
void readTiffHeader(QFile &file, const QByteArray &front, ImageDecoder::FileHeader *header)
{
    const TiffFiles::Tiff tiff = TiffFiles::open(&file);
    if (!tiff)
        return;
    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t bits = 1;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    header->bitsPerChannel = bits;
    header->kindNotRead = !TiffFiles::samplesRead(tiff.get());
    if (width > 0 && length > 0 && width <= uint32_t(INT_MAX) && length <= uint32_t(INT_MAX))
        header->size = QSize(int(width), int(length));
    const PsdReader::Layers layers = tiffLayers(tiff.get());
    header->layers = layers.count;
    header->liveLayer = layers.live;
    // Canon's and Phase One's raw files follow the TIFF header with their
    // own marks ("CR" and its version, "IIII"): their raw picture lies where
    // no directory libtiff reads points.
    const bool rawBeside = front.mid(8, 3) == QByteArray("CR\x02", 3) || front.mid(8, 4) == "IIII";
    header->morePictures = rawBeside || holdsMorePictures(tiff.get(), header->size);
}

// The pictures a PNG shows, from its chunks' headers: an animation's frames
// counted as the file holds them (each control chunk with data after it),
// not as its animation chunk claims. Only an animation is walked past its
// still picture's data.
int pngPictures(QFile &file)
{
    bool animated = false;
    bool stillShown = false;
    bool framePending = false;
    int frames = 0;
    // Read a window at a time: an animation may be many small chunks.
    QByteArray window;
    qint64 windowAt = 0;
    for (qint64 at = 8;;) {
        if (at < windowAt || at + 8 > windowAt + window.size()) {
            if (!file.seek(at))
                break;
            window = file.read(1 << 20);
            windowAt = at;
            if (window.size() < 8)
                break;
        }
        const char *head = window.constData() + (at - windowAt);
        const quint32 length = qFromBigEndian<quint32>(head);
        const QByteArrayView type(head + 4, 4);
        if (type == "acTL") {
            animated = true;
        } else if (type == "fcTL") {
            framePending = true;
        } else if (type == "IDAT" || type == "fdAT") {
            if (type == "IDAT" && !animated)
                break;
            if (framePending) {
                ++frames;
                stillShown = stillShown || type == "IDAT";
            }
            framePending = false;
        } else if (type == "IEND") {
            break;
        }
        if (length > 0x7fffffffu)
            break;
        at += 12 + qint64(length);
    }
    return animated ? frames + (stillShown ? 0 : 1) : 1;
}

} // namespace

ImageDecoder::FileHeader ImageDecoder::readHeader(const QString &path)
{
    TimingLog::mark("header");
    FileHeader header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return header;
    header.fileBytes = file.size();
    // Enough for every header read from the front of the file.
    const QByteArray front = file.read(64 * 1024);
    if (JpegDecoder::canDecode(front)) {
        header.jpeg = true;
        header.size = jpegSize(file);
        return header;
    }
    if (HeifDecoder::canDecode(front) || front.startsWith("%PDF-") || isPdf(front))
        return header;
    if (PsdReader::canRead(front)) {
        header.size = headerSize(front);
        header.bitsPerChannel = PsdReader::bitsPerChannel(front);
        header.lab = PsdReader::isLab(front);
        const PsdReader::Layers layers = PsdReader::layers(&file);
        header.layers = layers.count;
        header.liveLayer = layers.live;
        return header;
    }
    if (front.startsWith("II") || front.startsWith("MM")) {
        readTiffHeader(file, front, &header);
        return header;
    }
    if (front.startsWith("\x89PNG\r\n\x1a\n") && front.size() > 24 && front.mid(12, 4) == "IHDR") {
        header.bitsPerChannel = uchar(front[24]);
        header.pictures = pngPictures(file);
    }
    // The other readers read their headers from the file as they need them.
    file.seek(0);
    QImageReader reader(&file);
    if (readsRaster(reader))
        header.size = reader.size();
    // A JPEG libjpeg takes past stray bytes, told as one of our own is:
    // none when its scan is too short for it (the decode says why).
    if (front.startsWith("\xff\xd8") && JpegMarkers::head(file).scanTooShort)
        header.size = QSize();
    return header;
}

bool ImageDecoder::isReducedSize(const QSize &copy, const QSize &picture)
{
    // A copy an eighth smaller on each side at least: pages of one document
    // scanned apart differ by far less.
    return copy.width() > 0 && copy.height() > 0 && qint64(copy.width()) * 8 <= qint64(picture.width()) * 7
           && qint64(copy.height()) * 8 <= qint64(picture.height()) * 7;
}

bool ImageDecoder::fileFitsInMemory(const QString &path, bool reduced, Error *error)
{
    return fileFitsInMemory(readHeader(path), reduced, error);
}

bool ImageDecoder::fileFitsInMemory(const FileHeader &header, bool reduced, Error *error)
{
    // The file's bytes are held while its picture is decoded from them.
    if (reduced && header.jpeg)
        return fitsInMemory(JpegDecoder::decodedSize(header.size, QSize(1, 1)), error, header.size, header.fileBytes);
    return fitsInMemory(header.size, error, QSize(), header.fileBytes);
}

bool ImageDecoder::isPdf(const QByteArray &data)
{
    // The header may follow a little garbage; readers accept it within 1 KB.
    return data.left(1024).contains("%PDF-");
}

ImageDecoder::Result ImageDecoder::decodeAtLeast(const QByteArray &data, const QSize &atLeast)
{
    if (atLeast.isEmpty())
        return decode(data);
    if (JpegDecoder::canDecode(data)) {
        Result result;
        const QSize stored = JpegDecoder::storedSize(data);
        if (!fitsInMemory(JpegDecoder::decodedSize(stored, atLeast), &result.error, stored)) {
            result.tooLarge = true;
            return result;
        }
        JpegDecoder::Status status = JpegDecoder::Status::Ok;
        take(result, JpegDecoder::decodeAtLeast(data, atLeast, &status), status);
        if (status != JpegDecoder::Status::Unsupported)
            return result;
    } else if (HeifDecoder::canDecode(data)) {
        Result result;
        // Without a thumbnail large enough, the whole picture is decoded.
        if (!fitsInMemory(HeifDecoder::storedSize(data), &result.error)) {
            result.tooLarge = true;
            return result;
        }
        take(result, HeifDecoder::decodeAtLeast(data, atLeast));
        result.orientationApplied = true;
        return result;
    }
    // A TIFF in CMYK inks is opened once: for what it is, its size and its pixels.
    std::optional<TiffCmykReader> tiff;
    if (data.startsWith("II") || data.startsWith("MM"))
        tiff.emplace(data);
    TiffCmykReader *cmyk = tiff && tiff->isCmyk() ? &*tiff : nullptr;
    if (!JpegDecoder::canDecode(data) && !HeifDecoder::canDecode(data) && !PsdReader::canRead(data) && !isPdf(data)
        && !data.startsWith("%PDF-") && !cmyk) {
        raiseAllocationLimit();
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        if (!readsRaster(reader))
            return decode(data, cmyk, bool(tiff));
        const QSize full = sizeOf(reader, data);
        // These readers decode the whole picture before they scale it.
        Result refused;
        if (!fitsInMemory(full, &refused.error)) {
            refused.tooLarge = true;
            return refused;
        }
        if (const QString why = shortOfItsPicture(data, tiff ? &*tiff : nullptr); !why.isEmpty()) {
            refused.error = describedError(why, int(DecodeError::Damaged));
            return refused;
        }
        if (full.isValid() && (full.width() > atLeast.width() || full.height() > atLeast.height())) {
            const double s = std::max(double(atLeast.width()) / full.width(), double(atLeast.height()) / full.height());
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(full.width() * s))),
                                       std::max(1, int(std::ceil(full.height() * s)))));
            Result result;
            QImage image;
            if (reader.read(&image) && !image.isNull()) {
                if (image.format() != QImage::Format_ARGB32_Premultiplied)
                    image.convertTo(QImage::Format_ARGB32_Premultiplied);
                result.image = image;
                if (!result.image.isNull())
                    return result;
            }
        }
    }
    return decode(data, cmyk, bool(tiff));
}

ImageDecoder::Result ImageDecoder::decode(const QByteArray &data)
{
    return decode(data, nullptr, false);
}

ImageDecoder::Result ImageDecoder::decode(const QByteArray &data, TiffCmykReader *cmyk, bool tiffOpened)
{
    Result result;
    if (data.isEmpty()) {
        setError(&result.error, QStringLiteral("empty file"));
        return result;
    }
    // A TIFF in CMYK inks is opened once, for its size and its pixels.
    std::optional<TiffCmykReader> opened;
    if (!tiffOpened && (data.startsWith("II") || data.startsWith("MM")))
        cmyk = opened.emplace(data).isCmyk() ? &*opened : nullptr;
    if (!fitsInMemory(cmyk ? cmyk->size() : headerSize(data), &result.error)) {
        result.tooLarge = true;
        return result;
    }
    // Bytes far too few for the picture claimed: refused before any reader
    // makes room for it (a TIFF not in CMYK opened by the caller was asked there).
    if (const QString why = shortOfItsPicture(data, opened ? &*opened : cmyk); !why.isEmpty()) {
        result.error = describedError(why, int(DecodeError::Damaged));
        return result;
    }
    ++decodes;
    if (JpegDecoder::canDecode(data)) {
        JpegDecoder::Status status = JpegDecoder::Status::Ok;
        take(result, JpegDecoder::decode(data, &status), status);
        if (status != JpegDecoder::Status::Unsupported)
            return result;
        result.error = Error{};
    } else if (HeifDecoder::canDecode(data)) {
        take(result, HeifDecoder::decode(data));
        result.orientationApplied = true;
        return result;
    } else if (PsdReader::canRead(data)) {
        take(result, PsdReader::read(data));
        return result;
    } else if (cmyk) {
        take(result, cmyk->read());
        return result;
    } else if (data.startsWith("%PDF-") || isPdf(data)) {
        result.isPdf = true;
        auto pdf = PdfDocument::fromData(data);
        if (!pdf) {
            setError(&result.error, QStringLiteral("not a readable PDF document"));
            return result;
        }
        const QSizeF size = pdf->pageSize();
        result.image = pdf->render(QSize(qRound(size.width()), qRound(size.height())), 0);
        if (result.image.isNull())
            setError(&result.error, QStringLiteral("the PDF page could not be drawn"));
        return result;
    }

    raiseAllocationLimit();
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    if (!readsRaster(reader, &result.error))
        return result;
    QImage image;
    // Qt's TIFF reader opens libtiff on the buffer.
    const TiffFiles::Watch watch(&buffer);
    if (!reader.read(&image) || image.isNull()) {
        if (const QString reason = watch.error(); !reason.isEmpty())
            result.error = tiffReadError(reason);
        else
            setError(&result.error, reader.errorString());
        return result;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    result.image = image;
    if (result.image.isNull())
        setError(&result.error, QStringLiteral("picture too large for memory"));
    return result;
}

ImageDecoder::Result ImageDecoder::decodeFile(const QString &path)
{
    const platform::Result<QByteArray> data = FileBytes::read(path);
    if (!data.ok()) {
        Result r;
        r.error = data.error();
        return r;
    }
    return decode(data.value());
}

} // namespace platform
