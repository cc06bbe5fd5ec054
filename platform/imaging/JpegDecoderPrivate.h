#pragma once

// What the files of the JPEG decoder share: libjpeg's error handling and its
// scaling by eighths.
#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace platform::jpegdetail {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool truncated = false;
    bool outOfStep = false; // the scan was found damaged on the way
    // The first scan's coded data to the end of the file, to tell whether
    // a scan out of step that meets the end early holds all its intervals.
    QByteArrayView scan;
    int holdsAll = -1; // whether it does, once asked (-1 before)
    char message[JMSG_LENGTH_MAX] = {};
    JOCTET *profile = nullptr; // a CMYK picture's, read before the jump that may follow (freed then)
};

inline void onError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// The start of a JPEG: the start of the picture, and a marker after it.
inline bool startsAsJpeg(const QByteArray &data)
{
    return data.size() > 3 && data.startsWith("\xFF\xD8\xFF");
}

// libjpeg-turbo scales by eighths while decoding, far cheaper than decoding
// everything and scaling down afterwards: the fewest eighths that still give
// `atLeast`, 8 for the whole size.
inline unsigned eighthsFor(int width, int height, QSize atLeast)
{
    if (atLeast.width() <= 0 || atLeast.height() <= 0)
        return 8;
    for (unsigned num = 1; num < 8; ++num) {
        const qint64 w = (qint64(width) * num + 7) / 8;
        const qint64 h = (qint64(height) * num + 7) / 8;
        if (w >= atLeast.width() && h >= atLeast.height())
            return num;
    }
    return 8;
}

} // namespace platform::jpegdetail
