#pragma once

// What ImageMetadata holds, shared by the files that read, name and keep it.
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/ImageMetadata.h"

#include <QSharedData>

#include <cmath>

namespace platform {

struct ImageMetadata::Private : QSharedData {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    QStringList xmpBareNamespaces;
    QString xmpLeftOut;
    QByteArray icc;
    QSize pixelSize;
    double formatDpiX = 0;
    double formatDpiY = 0;
    bool hasFileName = false;
    bool hasFileSize = false;
    bool hasFileDate = false;
    QString fileName;
    QString fileSize;
    QDateTime fileDate;
};

namespace metadatadetail {

inline double rationalValue(const Exiv2::Exifdatum &datum)
{
    if (datum.count() < 1)
        return 0;
    const Exiv2::Rational r = datum.toRational(0);
    if (r.second == 0)
        return 0;
    return double(r.first) / double(r.second);
}

inline Exiv2::URational toURational(double v)
{
    if (v <= 0 || !std::isfinite(v))
        return {0, 1};
    // Resolutions are mostly whole; keep two decimals otherwise.
    if (std::fabs(v - std::round(v)) < 1e-9 && v < 4e9)
        return {uint32_t(std::llround(v)), 1};
    return {uint32_t(std::llround(v * 100)), 100};
}

} // namespace metadatadetail

} // namespace platform
