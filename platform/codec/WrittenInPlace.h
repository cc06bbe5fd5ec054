#pragma once

#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegTrailer.h"

#include <QString>

#include <optional>

namespace platform {

// What a framed photo written over the photo itself would lose: the framed
// photo is one picture of 8 bits a channel, and whatever else its file held
// (further pages, layers or what a lone layer holds beyond its pixels, an
// animation's other frames, a video or pictures after a JPEG's end, deeper
// samples) would be gone with the photo.
class WrittenInPlace
{
public:
    struct Loss {
        // "it keeps 2 layers, and the framed photo is written as one picture,
        // which would lose them"; empty when nothing would be lost.
        QString what;
        // A copy that would frame in place: "save a flattened copy and frame
        // that"; empty where none does.
        QString copy;
        explicit operator bool() const { return !what.isEmpty(); }
    };
    // The photo at `path`, of `type` (TypeTable's), as its header tells; a
    // JPEG's file is read through for what follows its picture, unless that
    // was found in its bytes already (`afterPicture`). Deeper samples count
    // only where `precision`.
    static Loss loss(const QString &path, const QString &type, const ImageDecoder::FileHeader &header,
                     bool precision = true, const std::optional<JpegTrailer::Beyond> &afterPicture = {});
};

} // namespace platform
