#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>

namespace platform {

// Reads a TIFF whose picture is in CMYK inks, which Qt's reader turns into
// colours by the inks alone: 8 or 16 bits a sample, in strips or tiles, the
// samples of a pixel together or in planes, with or without an alpha
// channel. Its inks become colours through its own profile (CmykConversion).
// Other TIFFs are for the general reader.
class TiffCmykReader
{
public:
    // The TIFF in `data` (which outlives the reader), opened once for all
    // that is asked of it.
    explicit TiffCmykReader(const QByteArray &data);
    ~TiffCmykReader();
    TiffCmykReader(const TiffCmykReader &) = delete;
    TiffCmykReader &operator=(const TiffCmykReader &) = delete;

    // Its first picture is separated into the four CMYK inks.
    bool isCmyk() const;
    // That picture's size; invalid when it is not CMYK.
    QSize size() const;
    // Whether the first picture's strips, CMYK or not, are far too few bytes
    // for it (TiffFiles::holdsTooLittle).
    bool holdsTooLittle() const;
    // ARGB32_Premultiplied, as stored (its orientation not applied); an
    // error when it is damaged or of a kind not read here
    // (DecodeError::KindNotRead, naming the kind).
    Result<QImage> read();

private:
    struct Opened;
    std::unique_ptr<Opened> d;
};

} // namespace platform
