/*
 * Holds one picture's metadata behind a QSharedDataPointer that stays null until something is
 * written. Every const reader answers a default for a null value (72 dpi, empty containers, empty
 * strings), and every writer calls `ensure` first. Resolution is read from EXIF first, then from
 * the format's own density kept in formatDpiX/Y, then 72; setResolution writes both places so they
 * agree. Each file entry keeps a has-flag beside its value, so `value` can tell an entry set to
 * empty from one never set.
 */
#include "platform/imaging/ImageMetadata.h"

#include "platform/imaging/ImageMetadataPrivate.h"

#include <QFileInfo>

#include <cmath>

namespace platform {

using namespace metadatadetail;

ImageMetadata::ImageMetadata() = default;
ImageMetadata::ImageMetadata(const ImageMetadata &other) = default;
ImageMetadata::ImageMetadata(ImageMetadata &&other) noexcept = default;
ImageMetadata &ImageMetadata::operator=(const ImageMetadata &other) = default;
ImageMetadata &ImageMetadata::operator=(ImageMetadata &&other) noexcept = default;
ImageMetadata::~ImageMetadata() = default;

// Allocates the data on the first write. After that, non-const use of `d` detaches a shared copy,
// so a writer never changes metadata that another value still holds.
void ImageMetadata::ensure()
{
    if (!d)
        d = new Private;
}

bool ImageMetadata::isNull() const
{
    return !d;
}

// Compares data pointers, so two null values count as the same object, and any detach since the
// copy makes the answer false.
bool ImageMetadata::isSameObject(const ImageMetadata &other) const
{
    return d.constData() == other.d.constData();
}

namespace {
// EXIF resolution in dpi for the one axis, 0 when missing or unusable.
double exifDpi(const Exiv2::ExifData &exif, const char *key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end())
        return 0;
    const double v = rationalValue(*it);
    if (v <= 0 || !std::isfinite(v))
        return 0;
    // ResolutionUnit 2 means inches and 3 means centimetres, so 118 per cm gives 299.72 dpi. Any
    // other unit answers 0, which makes the caller fall back to the format's density.
    long unit = 2; // inches unless the file says otherwise
    auto u = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    if (u != exif.end() && u->count() > 0)
        unit = u->toLong(0);
    if (unit == 2)
        return v;
    if (unit == 3)
        return v * 2.54;
    return 0;
}
} // namespace

double ImageMetadata::dpiWidth() const
{
    if (!d)
        return 72;
    if (const double v = exifDpi(d->exif, "Exif.Image.XResolution"); v > 0)
        return v;
    if (d->formatDpiX > 0)
        return d->formatDpiX;
    return 72;
}

double ImageMetadata::dpiHeight() const
{
    if (!d)
        return 72;
    if (const double v = exifDpi(d->exif, "Exif.Image.YResolution"); v > 0)
        return v;
    if (d->formatDpiY > 0)
        return d->formatDpiY;
    return 72;
}

// Only the horizontal axis is checked: a file with just YResolution or formatDpiY counts as having
// no resolution.
bool ImageMetadata::hasResolution() const
{
    if (!d)
        return false;
    return exifDpi(d->exif, "Exif.Image.XResolution") > 0 || d->formatDpiX > 0;
}

void ImageMetadata::setResolution(double dpiX, double dpiY)
{
    // The values also go into the format density, so dpiWidth/dpiHeight answer them even when
    // Exiv2 refuses the EXIF write. That refusal is swallowed, and only running out of memory is
    // rethrown. toURational stores 300 as 300/1 and 72.5 as 7250/100.
    ensure();
    d->formatDpiX = dpiX;
    d->formatDpiY = dpiY;
    try {
        d->exif["Exif.Image.XResolution"] = toURational(dpiX);
        d->exif["Exif.Image.YResolution"] = toURational(dpiY);
        d->exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
    }
}

bool ImageMetadata::hasExif() const
{
    return d && !d->exif.empty();
}

bool ImageMetadata::hasIptc() const
{
    return d && !d->iptc.empty();
}

bool ImageMetadata::hasXmp() const
{
    return d && !d->xmp.empty();
}

namespace {
// Static empty containers let the const accessors of a null value return a reference without
// allocating Private.
const Exiv2::ExifData &emptyExif()
{
    static const Exiv2::ExifData e;
    return e;
}
const Exiv2::IptcData &emptyIptc()
{
    static const Exiv2::IptcData e;
    return e;
}
const Exiv2::XmpData &emptyXmp()
{
    static const Exiv2::XmpData e;
    return e;
}
} // namespace

const Exiv2::ExifData &ImageMetadata::exifData() const
{
    return d ? d->exif : emptyExif();
}

Exiv2::ExifData &ImageMetadata::exifData()
{
    // Allocates on a null value and detaches a shared one before handing out a reference the
    // caller may change.
    ensure();
    return d->exif;
}

const Exiv2::IptcData &ImageMetadata::iptcData() const
{
    return d ? d->iptc : emptyIptc();
}

Exiv2::IptcData &ImageMetadata::iptcData()
{
    ensure();
    return d->iptc;
}

const Exiv2::XmpData &ImageMetadata::xmpData() const
{
    return d ? d->xmp : emptyXmp();
}

Exiv2::XmpData &ImageMetadata::xmpData()
{
    ensure();
    return d->xmp;
}

QStringList ImageMetadata::xmpBareNamespaces() const
{
    return d ? d->xmpBareNamespaces : QStringList();
}

QString ImageMetadata::xmpLeftOut() const
{
    return d ? d->xmpLeftOut : QString();
}

QByteArray ImageMetadata::iccProfile() const
{
    return d ? d->icc : QByteArray();
}

void ImageMetadata::setIccProfile(const QByteArray &profile)
{
    ensure();
    d->icc = profile;
}

QSize ImageMetadata::pixelSize() const
{
    return d ? d->pixelSize : QSize();
}

void ImageMetadata::setPixelSize(const QSize &size)
{
    ensure();
    d->pixelSize = size;
}

QString ImageMetadata::fileName() const
{
    return d ? d->fileName : QString();
}

QString ImageMetadata::fileSize() const
{
    return d ? d->fileSize : QString();
}

QDateTime ImageMetadata::fileDate() const
{
    return d ? d->fileDate : QDateTime();
}

void ImageMetadata::expandWithAttributesOfItemAtPath(const QString &path)
{
    ensure();
    // The name is recorded even when the file does not exist. The size is a decimal byte count
    // such as "20480", and the date is kept only when valid.
    d->fileName = QFileInfo(path).fileName();
    d->hasFileName = true;
    const QFileInfo info(path);
    if (info.exists()) {
        d->fileSize = QString::number(info.size());
        d->hasFileSize = true;
        const QDateTime modified = info.lastModified();
        if (modified.isValid()) {
            d->fileDate = modified;
            d->hasFileDate = true;
        }
    }
}

void ImageMetadata::setFileEntries(const QString &name, const QString &size, const QDateTime &date)
{
    // An empty size or an invalid date marks that entry missing, so `value` answers invalid for
    // it. The name is always marked present, even when empty.
    ensure();
    d->fileName = name;
    d->hasFileName = true;
    d->fileSize = size;
    d->hasFileSize = !size.isEmpty();
    d->fileDate = date;
    d->hasFileDate = date.isValid();
}

} // namespace platform
