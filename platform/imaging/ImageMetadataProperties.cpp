// The property names of ImageProperty.h and raw Exiv2 keys, read and written.
#include "platform/imaging/ImageMetadata.h"

#include "platform/imaging/ImageMetadataPrivate.h"
#include "platform/imaging/ImageProperties.h"

namespace platform {

using namespace metadatadetail;

namespace {

// How `value` types an entry and how `setValue` encodes it: Int as an EXIF unsigned short, Double
// as an unsigned rational, String and Date as text.
enum class Kind { Int, Double, String, Date };

// Where one property lives. Every row of the table sets exactly one of `exif` and `iptc`. The
// `xmp` key is read when the primary place is missing, and written only when the picture already
// has XMP.
struct KeyMap {
    const char *name;
    const char *exif;
    const char *iptc;
    const char *xmp;
    Kind kind;
};

// Each property name with where it lives; the XMP key is the fallback.
const KeyMap kKeyMap[] = {
    {ImageProperty::kOrientation, "Exif.Image.Orientation", nullptr, "Xmp.tiff.Orientation", Kind::Int},
    {ImageProperty::kTIFFOrientation, "Exif.Image.Orientation", nullptr, "Xmp.tiff.Orientation", Kind::Int},
    {ImageProperty::kTIFFXResolution, "Exif.Image.XResolution", nullptr, "Xmp.tiff.XResolution", Kind::Double},
    {ImageProperty::kTIFFYResolution, "Exif.Image.YResolution", nullptr, "Xmp.tiff.YResolution", Kind::Double},
    {ImageProperty::kTIFFSoftware, "Exif.Image.Software", nullptr, "Xmp.tiff.Software", Kind::String},
    {ImageProperty::kExifDateTimeOriginal, "Exif.Photo.DateTimeOriginal", nullptr, "Xmp.exif.DateTimeOriginal", Kind::Date},
    {ImageProperty::kIPTCHeadline, nullptr, "Iptc.Application2.Headline", "Xmp.photoshop.Headline", Kind::String},
    {ImageProperty::kIPTCCaptionAbstract, nullptr, "Iptc.Application2.Caption", "Xmp.dc.description", Kind::String},
    {ImageProperty::kIPTCSubLocation, nullptr, "Iptc.Application2.SubLocation", "Xmp.iptc.Location", Kind::String},
};

const KeyMap *findKey(const QString &key)
{
    // An exact, case-sensitive match over the table. kOrientation and kTIFFOrientation share one
    // place, so setting either changes both. A null result sends the caller on to the raw Exiv2
    // key path.
    for (const KeyMap &m : kKeyMap) {
        if (key == QLatin1String(m.name))
            return &m;
    }
    return nullptr;
}

// IPTC and old EXIF strings may be Latin-1; take UTF-8 when the bytes are valid UTF-8.
QString decodeText(const std::string &s)
{
    const QByteArray bytes = QByteArray::fromStdString(s);
    QString utf8 = QString::fromUtf8(bytes);
    // Bytes that decode as UTF-8 without a replacement character are taken as UTF-8. A string
    // holding the encoded U+FFFD itself (EF BF BD) is kept as UTF-8 too, even if it has other
    // invalid bytes. Anything else is read as Latin-1, so a lone byte E9 becomes "é".
    if (!utf8.contains(QChar::ReplacementCharacter) || bytes.contains("\xEF\xBF\xBD"))
        return utf8;
    return QString::fromLatin1(bytes);
}

QString xmpText(const Exiv2::Xmpdatum &datum)
{
    // A language alternative answers its x-default entry, or else the first entry it holds. A bag
    // or sequence of several items answers its first item only. Anything else answers Exiv2's
    // whole string.
    if (datum.typeId() == Exiv2::langAlt) {
        const auto *alt = dynamic_cast<const Exiv2::LangAltValue *>(&datum.value());
        if (alt && !alt->value_.empty()) {
            auto it = alt->value_.find("x-default");
            return decodeText(it != alt->value_.end() ? it->second : alt->value_.begin()->second);
        }
    }
    if (datum.count() > 1 && (datum.typeId() == Exiv2::xmpBag || datum.typeId() == Exiv2::xmpSeq))
        return decodeText(datum.toString(0));
    return decodeText(datum.toString());
}

// XMP dates are ISO 8601; answer them in the EXIF form the readers parse.
QString xmpDateToExif(const QString &iso)
{
    static const Qt::DateFormat fmt = Qt::ISODate;
    // Only the first 19 characters are parsed, so fractions and zones drop out:
    // "2020-05-01T10:20:30+02:00" gives "2020:05:01 10:20:30". Text that does not parse is
    // answered unchanged.
    QDateTime dt = QDateTime::fromString(iso.left(19), fmt);
    if (!dt.isValid())
        return iso;
    return dt.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

} // namespace

QVariant ImageMetadata::value(const QString &key) const
{
    // Checked in this order: file entries by their has-flags, resolution (always a number, 72 when
    // unknown), pixel sizes, the three dictionary flags, the mapped properties, then raw Exiv2
    // keys.
    if (!d)
        return {};
    using namespace ImageProperty;
    if (key == QLatin1String(kFileName))
        return d->hasFileName ? QVariant(d->fileName) : QVariant();
    if (key == QLatin1String(kFileSize))
        return d->hasFileSize ? QVariant(d->fileSize) : QVariant();
    if (key == QLatin1String(kFileDate))
        return d->hasFileDate ? QVariant(d->fileDate) : QVariant();
    if (key == QLatin1String(kDPIWidth))
        return dpiWidth();
    if (key == QLatin1String(kDPIHeight))
        return dpiHeight();
    if (key == QLatin1String(kPixelWidth))
        return d->pixelSize.isValid() ? QVariant(d->pixelSize.width()) : QVariant();
    if (key == QLatin1String(kPixelHeight))
        return d->pixelSize.isValid() ? QVariant(d->pixelSize.height()) : QVariant();
    // The dictionary flags answer true or invalid, never false, so contains() is the way to test
    // them.
    if (key == QLatin1String(kExifDictionary))
        return hasExif() ? QVariant(true) : QVariant();
    // IPTC also counts as present when one of the three mapped IPTC properties is found only
    // through its XMP fallback.
    if (key == QLatin1String(kIPTCDictionary))
        return hasIptc() || contains(QLatin1String(kIPTCHeadline)) || contains(QLatin1String(kIPTCCaptionAbstract))
                       || contains(QLatin1String(kIPTCSubLocation))
                   ? QVariant(true)
                   : QVariant();
    // True when any EXIF entry is in the "Image" group, such as Exif.Image.Orientation.
    if (key == QLatin1String(kTIFFDictionary)) {
        for (const auto &datum : d->exif) {
            if (datum.groupName() == "Image")
                return true;
        }
        return {};
    }

    if (const KeyMap *m = findKey(key)) {
        if (m->exif) {
            auto it = d->exif.findKey(Exiv2::ExifKey(m->exif));
            // An EXIF entry with no components falls through to the XMP fallback. Int takes the
            // first component, and Double answers 0 (not invalid) for a zero denominator.
            if (it != d->exif.end() && it->count() > 0) {
                switch (m->kind) {
                case Kind::Int:
                    return int(it->toLong(0));
                case Kind::Double:
                    return rationalValue(*it);
                case Kind::String:
                case Kind::Date:
                    // Dates stay in EXIF text form, "yyyy:MM:dd HH:mm:ss", trimmed of surrounding
                    // whitespace.
                    return decodeText(it->toString()).trimmed();
                }
            }
        }
        if (m->iptc) {
            auto it = d->iptc.findKey(Exiv2::IptcKey(m->iptc));
            // Only the first dataset with this key is answered, even when the IPTC field is
            // repeated.
            if (it != d->iptc.end())
                return decodeText(it->toString());
        }
        if (m->xmp) {
            auto it = d->xmp.findKey(Exiv2::XmpKey(m->xmp));
            if (it != d->xmp.end()) {
                const QString text = xmpText(*it);
                switch (m->kind) {
                case Kind::Int: {
                    bool ok = false;
                    // Text that is not a whole number answers invalid: "6" gives 6, "six" gives
                    // nothing.
                    const int v = text.toInt(&ok);
                    return ok ? QVariant(v) : QVariant();
                }
                case Kind::Double: {
                    // XMP rationals are "300/1".
                    const QStringList parts = text.split(QLatin1Char('/'));
                    const double num = parts.value(0).toDouble();
                    const double den = parts.size() > 1 ? parts[1].toDouble() : 1.0;
                    return den != 0 ? QVariant(num / den) : QVariant();
                }
                case Kind::Date:
                    return xmpDateToExif(text);
                case Kind::String:
                    return text;
                }
            }
        }
        return {};
    }

    // Raw Exiv2 keys.
    try {
        // Exiv2's key constructors throw for a key they cannot parse, and that is answered as
        // invalid. So is a key without the Exif., Iptc. or Xmp. prefix.
        const std::string raw = key.toStdString();
        if (key.startsWith(QLatin1String("Exif."))) {
            auto it = d->exif.findKey(Exiv2::ExifKey(raw));
            if (it != d->exif.end())
                return decodeText(it->toString());
        } else if (key.startsWith(QLatin1String("Iptc."))) {
            auto it = d->iptc.findKey(Exiv2::IptcKey(raw));
            if (it != d->iptc.end())
                return decodeText(it->toString());
        } else if (key.startsWith(QLatin1String("Xmp."))) {
            auto it = d->xmp.findKey(Exiv2::XmpKey(raw));
            if (it != d->xmp.end())
                return xmpText(*it);
        }
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        // Not a key Exiv2 knows.
    }
    return {};
}

bool ImageMetadata::contains(const QString &key) const
{
    // Computes the whole value. For a non-null value the two DPI names are therefore always
    // contained, since resolution falls back to 72.
    return value(key).isValid();
}

void ImageMetadata::setValue(const QString &key, const QVariant &value)
{
    // An invalid QVariant removes the key. The special names below are handled before the mapped
    // properties and raw keys.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    ensure();
    using namespace ImageProperty;
    if (key == QLatin1String(kFileName)) {
        d->fileName = value.toString();
        // The entry is marked present even for an empty string, unlike setFileEntries.
        d->hasFileName = true;
        return;
    }
    if (key == QLatin1String(kFileSize)) {
        d->fileSize = value.toString();
        d->hasFileSize = true;
        return;
    }
    if (key == QLatin1String(kFileDate)) {
        d->fileDate = value.toDateTime();
        d->hasFileDate = true;
        return;
    }
    if (key == QLatin1String(kDPIWidth)) {
        // With no resolution yet, setting one axis sets both: width 300 gives 300×300. Otherwise
        // the other axis keeps what dpiHeight or dpiWidth reads.
        setResolution(value.toDouble(), hasResolution() ? dpiHeight() : value.toDouble());
        return;
    }
    if (key == QLatin1String(kDPIHeight)) {
        setResolution(hasResolution() ? dpiWidth() : value.toDouble(), value.toDouble());
        return;
    }
    if (key == QLatin1String(kPixelWidth)) {
        // A default QSize is (-1, -1), so after setting only the width the size stays invalid, and
        // both pixel entries answer invalid, until the height is set too.
        d->pixelSize.setWidth(value.toInt());
        return;
    }
    if (key == QLatin1String(kPixelHeight)) {
        d->pixelSize.setHeight(value.toInt());
        return;
    }

    try {
        if (const KeyMap *m = findKey(key)) {
            // Taken before any write, so an XMP fallback is only updated, never started, in a
            // picture that had no XMP.
            const bool hadXmp = !d->xmp.empty();
            if (m->exif) {
                Exiv2::Exifdatum &datum = d->exif[m->exif];
                switch (m->kind) {
                case Kind::Int:
                    datum = uint16_t(value.toInt());
                    break;
                case Kind::Double:
                    datum = toURational(value.toDouble());
                    break;
                case Kind::String:
                case Kind::Date:
                    datum = value.toString().toStdString();
                    break;
                }
            } else if (m->iptc) {
                const QString text = value.toString();
                d->iptc[m->iptc] = text.toStdString();
                // Non-ASCII text sets the envelope character set to ESC % G, the ISO 2022 sequence
                // that declares UTF-8, so readers decode the dataset as UTF-8.
                bool ascii = true;
                for (QChar c : text)
                    ascii = ascii && c.unicode() < 128;
                if (!ascii)
                    d->iptc["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");
            }
            if (m->xmp && hadXmp) {
                // EXIF text "2020:05:01 10:20:30" is written to XMP as "2020-05-01T10:20:30". Text
                // in any other form is written as given.
                if (m->kind == Kind::Date) {
                    QDateTime dt = QDateTime::fromString(value.toString(), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
                    d->xmp[m->xmp] = dt.isValid() ? dt.toString(Qt::ISODate).toStdString() : value.toString().toStdString();
                } else if (m->kind == Kind::Double) {
                    const Exiv2::URational r = toURational(value.toDouble());
                    d->xmp[m->xmp] = std::to_string(r.first) + "/" + std::to_string(r.second);
                } else if (QLatin1String(m->xmp) == QLatin1String("Xmp.dc.description")) {
                    d->xmp[m->xmp] = "lang=\"x-default\" " + value.toString().toStdString();
                } else {
                    d->xmp[m->xmp] = value.toString().toStdString();
                }
            }
            return;
        }
        // Raw keys are written from the value's text. A key without one of the three prefixes is
        // ignored.
        const std::string raw = key.toStdString();
        if (key.startsWith(QLatin1String("Exif.")))
            d->exif[raw] = value.toString().toStdString();
        else if (key.startsWith(QLatin1String("Iptc.")))
            d->iptc[raw] = value.toString().toStdString();
        else if (key.startsWith(QLatin1String("Xmp.")))
            d->xmp[raw] = value.toString().toStdString();
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        // A key or value Exiv2 refuses is left out.
    }
}

// Removes every place a key lives, primary and XMP fallback alike. Removing a key that is absent
// does nothing.
void ImageMetadata::remove(const QString &key)
{
    if (!d)
        return;
    using namespace ImageProperty;
    if (key == QLatin1String(kFileName)) {
        d->hasFileName = false;
        d->fileName.clear();
        return;
    }
    if (key == QLatin1String(kFileSize)) {
        d->hasFileSize = false;
        d->fileSize.clear();
        return;
    }
    if (key == QLatin1String(kFileDate)) {
        d->hasFileDate = false;
        d->fileDate = {};
        return;
    }
    auto eraseExif = [this](const char *k) {
        auto it = d->exif.findKey(Exiv2::ExifKey(k));
        if (it != d->exif.end())
            d->exif.erase(it);
    };
    auto eraseXmp = [this](const char *k) {
        auto it = d->xmp.findKey(Exiv2::XmpKey(k));
        if (it != d->xmp.end())
            d->xmp.erase(it);
    };
    // Either DPI name removes both axes, the unit and the format density, so afterwards both
    // answer 72 and hasResolution is false.
    if (key == QLatin1String(kDPIWidth) || key == QLatin1String(kDPIHeight)) {
        eraseExif("Exif.Image.XResolution");
        eraseExif("Exif.Image.YResolution");
        eraseExif("Exif.Image.ResolutionUnit");
        d->formatDpiX = d->formatDpiY = 0;
        return;
    }
    try {
        if (const KeyMap *m = findKey(key)) {
            if (m->exif)
                eraseExif(m->exif);
            // Every dataset with the mapped IPTC key is removed, repeated ones included. A raw
            // Iptc. key below removes only the first.
            if (m->iptc) {
                auto it = d->iptc.findKey(Exiv2::IptcKey(m->iptc));
                while (it != d->iptc.end()) {
                    d->iptc.erase(it);
                    it = d->iptc.findKey(Exiv2::IptcKey(m->iptc));
                }
            }
            if (m->xmp)
                eraseXmp(m->xmp);
            return;
        }
        const std::string raw = key.toStdString();
        if (key.startsWith(QLatin1String("Exif.")))
            eraseExif(raw.c_str());
        else if (key.startsWith(QLatin1String("Xmp.")))
            eraseXmp(raw.c_str());
        else if (key.startsWith(QLatin1String("Iptc."))) {
            auto it = d->iptc.findKey(Exiv2::IptcKey(raw));
            if (it != d->iptc.end())
                d->iptc.erase(it);
        }
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
    }
}

int ImageMetadata::orientation() const
{
    // Out-of-range values such as 0 or 9, and XMP text that is not a number, all answer 1.
    const QVariant v = value(QLatin1String(ImageProperty::kOrientation));
    const int o = v.isValid() ? v.toInt() : 1;
    return (o >= 1 && o <= 8) ? o : 1;
}

void ImageMetadata::setOrientation(int orientation)
{
    setValue(QLatin1String(ImageProperty::kOrientation), orientation);
}

QStringList ImageMetadata::keys() const
{
    QStringList out;
    if (!d)
        return out;
    using namespace ImageProperty;
    // The DPI names are always listed. Mapped names come before raw Exiv2 keys, so
    // "Exif.Image.Orientation" appears besides both orientation names. removeDuplicates lists a
    // repeated IPTC key once.
    for (const char *k : {kFileName, kFileSize, kFileDate}) {
        if (contains(QLatin1String(k)))
            out << QLatin1String(k);
    }
    out << QLatin1String(kDPIWidth) << QLatin1String(kDPIHeight);
    for (const char *k : {kPixelWidth, kPixelHeight, kExifDictionary, kIPTCDictionary, kTIFFDictionary}) {
        if (contains(QLatin1String(k)))
            out << QLatin1String(k);
    }
    for (const KeyMap &m : kKeyMap) {
        if (contains(QLatin1String(m.name)))
            out << QLatin1String(m.name);
    }
    for (const auto &datum : d->exif)
        out << QString::fromStdString(datum.key());
    for (const auto &datum : d->iptc)
        out << QString::fromStdString(datum.key());
    for (const auto &datum : d->xmp)
        out << QString::fromStdString(datum.key());
    out.removeDuplicates();
    return out;
}

} // namespace platform
