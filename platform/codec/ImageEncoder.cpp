/*
 * Every path funnels into encodeAs, which checks the format and the picture, converts an
 * unreadable pixel layout once, and turns running out of memory into an error. The public calls
 * only choose where the bytes go. File writes go through writeAtomically: it writes into a
 * ReplacingFile and flushes it. It then either commits the file at once or, while a HeldFile is
 * current on the thread, hands the open file to it for a later commit. Metadata warnings are
 * logged only after a successful encode or commit.
 */
#include "platform/codec/ImageEncoder.h"

#include "platform/codec/CodecErrors.h"
#include "platform/codec/ExportFormat.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/PixelRows.h"
#include "platform/Log.h"
#include "platform/ReplacingFile.h"

#include <QBuffer>
#include <QDir>

#include <algorithm>
#include <new>

namespace platform {

bool ImageEncoder::canEncode(const QString &type)
{
    return ExportFormat::forType(type) != nullptr;
}

bool ImageEncoder::encode(QIODevice *device, const QImage &image, const QString &type,
                          const ExportMetadata &metadata, std::optional<double> quality, Error *error,
                          const RowReadHook &hook)
{
    // An unknown type gives a null format here, which encodeAs reports; warnings are told only on
    // success.
    if (!encodeAs(ExportFormat::forType(type), device, image, type, metadata, quality, error, hook))
        return false;
    metadata.tellWarnings();
    return true;
}

bool ImageEncoder::encodeAs(const ExportFormat *format, QIODevice *device, const QImage &image, const QString &type,
                            const ExportMetadata &metadata, std::optional<double> quality, Error *error,
                            const RowReadHook &hook)
{
    if (!format) {
        codecError(error, CodecError::UnsupportedType,
                   QStringLiteral("Pictures of the type “%1” can't be written.").arg(type));
        return false;
    }
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        codecError(error, CodecError::EmptyImage, QStringLiteral("There is no picture to write."));
        return false;
    }
    // The renderer hands over one of the readable layouts; anything else is
    // converted once.
    QImage converted;
    const QImage *source = &image;
    // Other layouts become premultiplied ARGB32; the caller's image is never modified.
    if (!PixelRows::isSupported(image.format())) {
        try {
            converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        } catch (const std::bad_alloc &) {
            // Both a thrown bad_alloc and a null result from the conversion end as the same
            // OutOfMemory error.
            converted = QImage();
        }
        if (converted.isNull()) {
            codecError(error, CodecError::OutOfMemory, QStringLiteral("Not enough memory to convert the picture."));
            return false;
        }
        source = &converted;
    }
    try {
        // The metadata blobs and the writers may throw bad_alloc mid-write; it becomes an error
        // rather than a partial file reported as written.
        return format->write(device, *source, metadata, quality.value_or(0.75), error, hook);
    } catch (const std::bad_alloc &) {
        codecError(error, CodecError::OutOfMemory, QStringLiteral("Not enough memory to encode the picture."));
        return false;
    }
}

std::optional<QByteArray> ImageEncoder::encodeToData(const QImage &image, const QString &type,
                                                     const ExportMetadata &metadata, std::optional<double> quality,
                                                     Error *error, const RowReadHook &hook)
{
    QByteArray data;
    // Room for the whole file up front: growing a large buffer step by step
    // copies it again and again. Untouched pages of the reservation cost
    // nothing, and squeezing a small result afterwards is cheap.
    const qint64 bound = qint64(image.width()) * image.height() * 4 + (1 << 20);
    try {
        data.reserve(qsizetype(std::min<qint64>(bound, qint64(1) << 30)));
    } catch (const std::bad_alloc &) {
        // A reservation that fails is not fatal; the buffer just grows as it is written.
        data = QByteArray();
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadWrite);
    if (!encode(&buffer, image, type, metadata, quality, error, hook))
        return std::nullopt;
    buffer.close();
    // Squeezes only when over half the reservation is unused, e.g. a 300,000-byte result in the
    // 5,048,576 reserved above.
    if (data.capacity() > 2 * data.size())
        data.squeeze();
    return data;
}

namespace {

// Why a write to `file` stopped, in words a user can act on: the writers
// report the device's text, or their own when the device saw no failure.
QString writeFailure(const ReplacingFile &file, const QString &reported)
{
    // An OS error recorded by the file outranks whatever text the writer passed on.
    if (file.errorNumber() != 0)
        return file.failure();
    // "Unknown error" is QIODevice's default text, which tells the user nothing.
    if (reported.isEmpty() || reported == QLatin1String("Unknown error"))
        return QStringLiteral("the file could not be written in full");
    return reported;
}

QString couldNotWrite(const QString &path, const QString &why)
{
    return QStringLiteral("Couldn't write “%1”: %2").arg(QDir::toNativeSeparators(path), why);
}

} // namespace

bool ImageEncoder::writeToFile(const QString &path, const QImage &image, const QString &type,
                               const ExportMetadata &metadata, std::optional<double> quality, Error *error,
                               const RowReadHook &hook)
{
    // A null format is reported by encodeAs inside the callback, so the file is opened first and
    // then cancelled by writeAtomically.
    const ExportFormat *format = ExportFormat::forFile(type, path);
    return writeAtomically(path, metadata, error, [&](QIODevice *file, Error *encodeError) {
        return encodeAs(format, file, image, type, metadata, quality, encodeError, hook);
    });
}

bool ImageEncoder::refusesSize(const QString &type, const QString &path, const QSize &size, Error *error)
{
    const ExportFormat *format = ExportFormat::forFile(type, path);
    // refusesSize is optional per format, and an invalid size is never passed to it.
    return format && format->refusesSize && size.isValid() && format->refusesSize(size, error);
}

bool ImageEncoder::canWriteBands(const QString &type)
{
    const ExportFormat *format = ExportFormat::forType(type);
    return format && format->writeBands;
}

bool ImageEncoder::writeBandsToFile(const QString &path, const PictureBands &bands, const QString &type,
                                    const ExportMetadata &metadata, std::optional<double> quality, Error *error,
                                    const RowReadHook &hook)
{
    const ExportFormat *format = ExportFormat::forFile(type, path);
    if (!format || !format->writeBands) {
        codecError(error, CodecError::UnsupportedType,
                   QStringLiteral("Pictures of the type “%1” can't be written a band at a time.").arg(type));
        return false;
    }
    // Each attempt is a whole atomic write, so a failed first try leaves nothing behind before the
    // second.
    const auto attempt = [&](const PictureBands &these, Error *failure) {
        return writeAtomically(path, metadata, failure, [&](QIODevice *file, Error *encodeError) {
            return format->writeBands(file, these, metadata, quality.value_or(0.75), encodeError, hook);
        });
    };
    Error failure;
    if (attempt(bands, &failure))
        return true;
    // The writer found the transparency guess wrong; one retry with the flag flipped, and
    // mayStartOver cleared so it cannot ask again.
    if (failure.code == int(CodecError::StartOver) && bands.mayStartOver) {
        PictureBands other = bands;
        other.transparent = !bands.transparent;
        other.mayStartOver = false;
        failure = Error();
        if (attempt(other, &failure))
            return true;
    }
    // Only the last attempt's failure reaches the caller.
    if (error)
        *error = failure;
    return false;
}

namespace {

// The HeldFile whose Scope is innermost on this thread; null when none is.
thread_local ImageEncoder::HeldFile *currentHeld = nullptr;

// Syncs the file to the disk and renames it over `path`.
bool commitFile(ReplacingFile &file, const QString &path, Error *error)
{
    if (file.commit())
        return true;
    codecError(error, CodecError::WriteFailed,
               file.newFileInPlace() ? file.failure() : couldNotWrite(path, writeFailure(file, file.errorString())));
    return false;
}

} // namespace

ImageEncoder::HeldFile::HeldFile() = default;

ImageEncoder::HeldFile::~HeldFile() = default;

bool ImageEncoder::HeldFile::commit(Error *error)
{
    // Nothing held counts as success.
    if (!m_file)
        return true;
    const bool ok = commitFile(*m_file, m_path, error);
    // Released on failure too, so the uncommitted file goes and the old one stays.
    m_file.reset();
    if (ok) {
        // Warnings are told only for a file that reached its place, and are dropped either way.
        for (const QString &line : std::as_const(m_warnings))
            logLine(line);
    }
    m_warnings.clear();
    return ok;
}

// Keeping the previous pointer lets scopes nest; each destructor restores the one outside it.
ImageEncoder::HeldFile::Scope::Scope(HeldFile *held)
    : m_previous(currentHeld)
{
    currentHeld = held;
}

ImageEncoder::HeldFile::Scope::~Scope()
{
    currentHeld = m_previous;
}

bool ImageEncoder::writeAtomically(const QString &path, const ExportMetadata &metadata, Error *error,
                                   const std::function<bool(QIODevice *, Error *)> &encode)
{
    // Owned through a pointer so it can be handed to a HeldFile intact.
    auto owned = std::make_unique<ReplacingFile>(path);
    ReplacingFile &file = *owned;
    if (!file.open(QIODevice::WriteOnly)) {
        codecError(error, CodecError::WriteFailed, couldNotWrite(path, file.failure()));
        return false;
    }
    Error encodeError;
    if (!encode(&file, &encodeError)) {
        // Only write failures get the path and the file's own reason; other codes keep the
        // writer's text.
        if (encodeError.code == int(CodecError::WriteFailed))
            encodeError.description = couldNotWrite(path, writeFailure(file, encodeError.description));
        file.cancelWriting();
        if (error)
            *error = encodeError;
        return false;
    }
    // A failed buffered write shows at the flush, before the file is held.
    if (!file.flush()) {
        codecError(error, CodecError::WriteFailed, couldNotWrite(path, writeFailure(file, file.errorString())));
        file.cancelWriting();
        return false;
    }
    // Only the first file is held; while one is held, any later write on the thread commits at
    // once.
    if (currentHeld && !currentHeld->m_file) {
        // Handed on to whichever thread commits it: it belongs to none.
        file.moveToThread(nullptr);
        currentHeld->m_file = std::move(owned);
        currentHeld->m_path = path;
        // Copied, since the metadata need not outlive the HeldFile.
        currentHeld->m_warnings = metadata.warnings();
        return true;
    }
    if (!commitFile(file, path, error))
        return false;
    metadata.tellWarnings();
    return true;
}

} // namespace platform
