#pragma once

class QByteArray;
class QIODevice;

namespace platform {

// What a JPEG file holds after the end of its picture, which a file written
// with that picture alone loses: a video (a phone's motion photo), or more
// pictures (the other side of a stereo pair, a depth or gain map, a second
// photo). Padding, a camera's few bytes and metadata hold neither, and nor
// does a copy of the picture at a smaller scale (a camera's preview), unless
// the file's index (or its XMP's list of items) says it is one of the
// pictures it holds.
class JpegTrailer
{
public:
    struct Beyond {
        bool video = false;
        int pictures = 0;
    };
    // The file is read through, its coded data walked to its end.
    static Beyond of(QIODevice *file);
    // The same of a file's bytes, read before.
    static Beyond of(const QByteArray &bytes);
};

} // namespace platform
