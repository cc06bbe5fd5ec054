/*
 * Holds the fixed table of export formats and finds entries by type identifier, file path,
 * extension or saved index. Templates wrap the lossless writers and the PSD size check so that
 * every entry fits the same function-pointer signatures. The PSB variant is kept outside the
 * table: forFile builds it once from the PSD entry and returns it only for paths ending in .psb.
 */
#include "platform/codec/ExportFormat.h"

#include "platform/TypeTable.h"
#include "platform/codec/JpegWriter.h"
#include "platform/codec/PngWriter.h"
#include "platform/codec/PsdWriter.h"
#include "platform/codec/TiffWriter.h"

namespace platform {

namespace {

// The lossless writers take no quality.
template <bool (*Writer)(QIODevice *, const QImage &, const ExportMetadata &, Error *, const RowReadHook &)>
bool lossless(QIODevice *device, const QImage &image, const ExportMetadata &metadata, double, Error *error,
              const RowReadHook &hook)
{
    // The quality argument is accepted and dropped, since these writers take none.
    return Writer(device, image, metadata, error, hook);
}

template <bool (*Writer)(QIODevice *, const PictureBands &, const ExportMetadata &, Error *, const RowReadHook &)>
bool losslessBands(QIODevice *device, const PictureBands &bands, const ExportMetadata &metadata, double, Error *error,
                   const RowReadHook &hook)
{
    return Writer(device, bands, metadata, error, hook);
}

template <bool Large>
bool psdRefusesSize(QSize size, Error *error)
{
    // Large selects the PSB limits when true and the PSD limits when false.
    return PsdWriter::refusesSize(size, Large, error);
}

} // namespace

const std::vector<ExportFormat> &ExportFormat::all()
{
    using Id = ExportFormat::Id;
    // Built once on first call, with entries in savedIndex order 0 to 3, so front() is JPEG. JPEG
    // is the only entry that has a quality setting and drops alpha; PNG and TIFF have a null
    // refusesSize.
    static const std::vector<ExportFormat> formats = {
        {Id::Jpeg, QStringLiteral("JPEG"), QString::fromLatin1(TypeTable::kJPEG),
         {QStringLiteral("jpg"), QStringLiteral("jpeg")}, QStringLiteral("image/jpeg"), 0, true, false,
         &JpegWriter::write, &JpegWriter::writeBands, &JpegWriter::refusesSize},
        {Id::Png, QStringLiteral("PNG"), QString::fromLatin1(TypeTable::kPNG), {QStringLiteral("png")},
         QStringLiteral("image/png"), 1, false, true, &lossless<&PngWriter::write>,
         &losslessBands<&PngWriter::writeBands>, nullptr},
        {Id::Tiff, QStringLiteral("TIFF"), QString::fromLatin1(TypeTable::kTIFF),
         {QStringLiteral("tiff"), QStringLiteral("tif")}, QStringLiteral("image/tiff"), 2, false, true,
         &lossless<&TiffWriter::write>, &losslessBands<&TiffWriter::writeBands>, nullptr},
        {Id::Psd, QStringLiteral("PSD"), QString::fromLatin1(TypeTable::kPSD), {QStringLiteral("psd")},
         QStringLiteral("image/vnd.adobe.photoshop"), 3, false, true, &lossless<&PsdWriter::write>,
         &losslessBands<&PsdWriter::writeBands>, &psdRefusesSize<false>},
    };
    return formats;
}

const ExportFormat *ExportFormat::forType(const QString &type)
{
    for (const ExportFormat &format : all()) {
        if (format.type == type)
            return &format;
    }
    return nullptr;
}

const ExportFormat *ExportFormat::forFile(const QString &type, const QString &path)
{
    const ExportFormat *format = forType(type);
    // Any other format, or a PSD path with another extension, gets the table entry unchanged.
    if (!format || format->id != Id::Psd || !path.endsWith(QLatin1String(".psb"), Qt::CaseInsensitive))
        return format;
    // Built on the first .psb request as a copy of the PSD entry, keeping its savedIndex, type and
    // MIME type, with the name, extension, writers and size limit swapped. The captured pointer
    // points into the function-local static table, so it stays valid.
    static const ExportFormat large = [format] {
        ExportFormat variant = *format;
        variant.name = QStringLiteral("PSB");
        variant.extensions = {QStringLiteral("psb")};
        variant.write = &lossless<&PsdWriter::writeLarge>;
        variant.writeBands = &losslessBands<&PsdWriter::writeBandsLarge>;
        variant.refusesSize = &psdRefusesSize<true>;
        return variant;
    }();
    return &large;
}

const ExportFormat *ExportFormat::forExtension(const QString &extension)
{
    for (const ExportFormat &format : all()) {
        // The match ignores case, so "JPG" finds JPEG; the first format that lists the extension
        // wins.
        if (format.extensions.contains(extension, Qt::CaseInsensitive))
            return &format;
    }
    return nullptr;
}

bool ExportFormat::isSavedIndex(qint64 index)
{
    for (const ExportFormat &format : all()) {
        if (format.savedIndex == index)
            return true;
    }
    return false;
}

const ExportFormat &ExportFormat::forSavedIndex(qint64 index)
{
    for (const ExportFormat &format : all()) {
        if (format.savedIndex == index)
            return format;
    }
    // An index that no format has, such as 7 or -1, falls back to the first entry, JPEG.
    return all().front();
}

QStringList ExportFormat::allExtensions()
{
    QStringList out;
    // Yields jpg, jpeg, png, tiff, tif and psd; psb is absent because its variant is not in the
    // table.
    for (const ExportFormat &format : all())
        out << format.extensions;
    return out;
}

} // namespace platform
