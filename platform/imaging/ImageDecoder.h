#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

namespace platform {

class TiffCmykReader;

// Decodes any picture the program reads into ARGB32_Premultiplied, as stored
// (the EXIF orientation is not applied here; see `orientationApplied`):
// JPEG through libjpeg-turbo, HEIF/HEIC through libheif, Photoshop files and
// CMYK TIFFs through our own readers, PDF (first page, at its own size in
// points) through poppler, everything else through QImageReader with its
// allocation limit raised to what the machine's memory allows, and only as a
// kind made of pixels (isRasterFormat): a drawing such as SVG may name other
// files, which a picture from a shared design or frame archive must never
// reach. CMYK comes out in sRGB, through the picture's profile (CmykConversion).
class ImageDecoder
{
public:
    struct Result {
        QImage image;     // null when the picture could not be decoded
        Error error;      // why, when null
        bool orientationApplied = false; // the container already turned it upright (HEIF)
        bool isPdf = false;
        bool tooLarge = false; // refused by its header before decoding (see fitsInMemory)
    };

    static Result decode(const QByteArray &data);
    // At a reduced size where the decoder can make one cheaply (JPEG by
    // eighths, other readers by their scaled read): at least `atLeast` pixels
    // as stored, never more than the picture has. An empty size decodes whole.
    static Result decodeAtLeast(const QByteArray &data, const QSize &atLeast);
    // Reads the file (FileBytes) and decodes it.
    static Result decodeFile(const QString &path);

    static bool isPdf(const QByteArray &data);

    // Whether a kind of picture, as Qt's readers name it ("png", "tiff"), is
    // one made of pixels that the program reads through them.
    static bool isRasterFormat(const QByteArray &format);
    // Makes the reader decide its kind from the content and answers whether
    // that is such a kind; when not, nothing may be read through it and
    // `error` says why (a kind not read here, DecodeError::KindNotRead).
    static bool readsRaster(QImageReader &reader, Error *error = nullptr);
    // QImage::fromData, for those kinds only.
    static QImage rasterFromData(const QByteArray &data);
    // What `reader` reads, for those kinds only, and only when its bytes can
    // hold the picture its header claims and that fits in memory (null
    // otherwise).
    static QImage readRaster(QImageReader &reader);

    // The size as stored, from the header alone; invalid when the header
    // gives none (a PDF page, damage, a kind not read here).
    static QSize headerSize(const QByteArray &data);
    // What a file's header says, read with the bytes it takes and no more:
    // a file of gigabytes is refused for its size before it is read. Read
    // once for a photo and handed to whatever asks about it.
    struct FileHeader {
        QSize size;             // as headerSize; invalid too where only the whole file tells (HEIF)
        int bitsPerChannel = 8; // of PNG, TIFF and Photoshop files (8 for other kinds)
        bool jpeg = false;
        // A TIFF of samples no reader here takes (12 bits, integers of 32):
        // its decode refuses it, saying so.
        bool kindNotRead = false;
        // A TIFF holding another picture besides its first page, which is
        // all that is read: a later page or one in a sub-directory, or a
        // camera's raw picture behind its preview. A copy at a smaller scale
        // (thumbnail, preview, pyramid level) doesn't count, whatever its
        // flags say (isReducedSize).
        bool morePictures = false;
        bool lab = false; // a Photoshop file in Lab colour
        // The layers kept beside the merged picture, a Photoshop file's or
        // those a TIFF keeps in Photoshop's data block, and what a lone one
        // holds beyond its pixels (PsdReader::Layers).
        int layers = 0;
        QString liveLayer;
        // The pictures an animated PNG shows, its still one among them or
        // not; 1 for any other file.
        int pictures = 1;
        qint64 fileBytes = 0; // the file's length as its header was read
    };
    static FileHeader readHeader(const QString &path);
    // Whether a picture of `copy` pixels is a copy of one of `picture` at a
    // smaller scale, as a thumbnail or a preview is: clearly smaller on
    // both sides (a page a few pixels smaller is another page).
    static bool isReducedSize(const QSize &copy, const QSize &picture);
    // Whether the file's picture can be decoded at all, by its header and the
    // bytes of the file, which are read whole before the decode: at
    // its whole size, or (`reduced`) at the smallest size its decoder makes
    // (a JPEG's eighth). A size the header does not give fits: the decode
    // checks the size it finds.
    static bool fileFitsInMemory(const QString &path, bool reduced, Error *error = nullptr);
    static bool fileFitsInMemory(const FileHeader &header, bool reduced, Error *error = nullptr);
    // Whether decoding a picture of `size` and rendering it framed fits the
    // memory this process can have; when not, `error` names both sizes and
    // what to do. Every decode checks this before it allocates anything.
    // A reduced decode checks the size it gives, and names the picture's own;
    // `heldBytes` are held besides (the file's bytes, read before the decode).
    static bool fitsInMemory(const QSize &size, Error *error = nullptr, const QSize &pictureSize = QSize(),
                             qint64 heldBytes = 0);
    // The memory figure the check uses: what the process can still get (the
    // machine's available memory, its control group's limit, its address
    // space and data limits) unless set (tests simulate a smaller machine;
    // 0 asks the machine again).
    static qint64 machineMemory();
    // An amount of memory as a user reads it: "350 MB", "2.4 GB".
    static QString memoryText(double bytes);
    static void setMachineMemory(qint64 bytes);
    // How many whole pictures were decoded so far (tests count decodes).
    static qint64 decodeCount();

    // Raises QImageReader's allocation limit once (half the physical memory,
    // at least 1 GB), so very large photos load.
    static void raiseAllocationLimit();

private:
    // decode, with the TIFF opened before when `tiffOpened` (`cmyk` null
    // when it is not in CMYK inks).
    static Result decode(const QByteArray &data, TiffCmykReader *cmyk, bool tiffOpened);
};

} // namespace platform
