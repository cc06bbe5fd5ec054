/*
 * Decides whether writing a framed photo over its own file would drop something the file holds,
 * and words that loss along with, where one exists, a copy that could be framed instead. `loss`
 * tests the header's facts in a fixed order and returns the first that applies: further pages,
 * several layers, a lone layer's extra content, animation frames, then for a JPEG whatever follows
 * its picture, and last the sample depth. Pages, layers, frames and depth are checked only for
 * PSD, PNG and TIFF. A JPEG's trailer is read from the file only when the caller has not passed it
 * in.
 */
#include "platform/codec/WrittenInPlace.h"

#include "platform/TypeTable.h"

#include <QFile>

namespace platform {

WrittenInPlace::Loss WrittenInPlace::loss(const QString &path, const QString &type,
                                          const ImageDecoder::FileHeader &header, bool precision,
                                          const std::optional<JpegTrailer::Beyond> &afterPicture)
{
    const bool psd = type == QLatin1String(TypeTable::kPSD);
    const bool deepKind = psd || type == QLatin1String(TypeTable::kPNG) || type == QLatin1String(TypeTable::kTIFF);
    // A kind not read at all, Photoshop documents deeper than 16 bits or in
    // Lab colour, are refused as they are read.
    const int depth = header.kindNotRead ? 8 : header.bitsPerChannel;
    // With `precision`, a PNG or TIFF counts as deep at any depth above 8, but a PSD only up to 16
    // bits and not in Lab. A 32-bit TIFF is deep; a 32-bit PSD is not. A kind not read is taken as
    // 8 bits, so it is never deep.
    const bool deep = precision && deepKind && depth > 8 && ((depth <= 16 && !(psd && header.lab)) || !psd);
    // A copy that frames in place has 8 bits a channel too.
    const QString eight = deep ? QStringLiteral(" with 8 bits a channel") : QString();
    // Every suggested copy also carries the depth note, so a 16-bit layered PSD gets "save a
    // flattened copy with 8 bits a channel and frame that".
    const auto copy = [&eight](const char *what) {
        return QStringLiteral("save %1%2 and frame that").arg(QString::fromLatin1(what), eight);
    };
    if (deepKind && header.morePictures)
        return {QStringLiteral("it holds more than the picture framed (further pages, or a camera's raw picture "
                               "behind its preview), and the framed photo is written alone, which would lose them"),
                copy("its first page alone")};
    if (deepKind && header.layers > 1)
        return {QStringLiteral("it keeps %1 layers, and the framed photo is written as one picture, which would lose "
                               "them")
                    .arg(header.layers),
                copy("a flattened copy")};
    if (deepKind && header.layers == 1 && !header.liveLayer.isEmpty())
        return {QStringLiteral("its one layer holds %1, which the framed photo, written as pixels alone, would lose")
                    .arg(header.liveLayer),
                copy("a flattened copy")};
    if (deepKind && header.pictures > 1)
        return {QStringLiteral("it is an animation of %1 frames, and the framed photo is written as one picture, "
                               "which would lose all but the first")
                    .arg(header.pictures),
                copy("its first frame alone")};
    // The trailer is looked at only when the header and the type both say JPEG.
    if (header.jpeg && type == QLatin1String(TypeTable::kJPEG)) {
        QFile file(path);
        // A trailer the caller already found wins over reading the file; a file that cannot be
        // opened yields a default-constructed Beyond.
        const JpegTrailer::Beyond beyond = afterPicture                     ? *afterPicture
                                           : file.open(QIODevice::ReadOnly) ? JpegTrailer::of(&file)
                                                                            : JpegTrailer::Beyond();
        // JPEG losses come with an empty `copy`: the Loss is still true, but no copy is offered.
        if (beyond.video)
            return {QStringLiteral("it holds a video after its picture (a motion photo), and the framed photo is "
                                   "written alone, which would lose it"),
                    {}};
        if (beyond.pictures > 0)
            return {(beyond.pictures == 1
                         ? QStringLiteral("it holds another picture after its own")
                         : QStringLiteral("it holds %1 more pictures after its own").arg(beyond.pictures))
                        + QStringLiteral(" (the other side of a stereo pair, a depth or gain map, or another photo), "
                                         "and the framed photo is written alone, which would lose ")
                        + (beyond.pictures == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                    {}};
    }
    // Depth is tested last, so it is reported only when nothing else would be lost.
    if (deep)
        return {QStringLiteral("it has %1 bits a channel, and the framed picture is written with 8, which would lose "
                               "that precision")
                    .arg(depth),
                QStringLiteral("save a copy with 8 bits a channel and frame that")};
    // An empty Loss converts to false.
    return {};
}

} // namespace platform
