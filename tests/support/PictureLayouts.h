#pragma once

// Files built to the layouts real programs write, byte by byte, for tests of
// what the readers make of them.
#include "support/ImagingTools.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QSize>

#include <algorithm>
#include <vector>

namespace testsupport::layouts {

inline QByteArray reversed(QByteArray b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// `value` big-endian in `size` bytes.
inline QByteArray be(quint32 value, int size = 4)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[size - 1 - i] = char(value >> (8 * i));
    return b;
}

// Photoshop's layer records of 8 x 8 pixels, each with its tagged blocks
// (and a mask), in either byte order; `count` stands in for their number.
inline QByteArray layerInfo(const std::vector<QByteArrayList> &layers, int count = 0, bool mask = false,
                            bool little = false)
{
    const auto num = [little](quint32 value, int size = 4) {
        return little ? reversed(be(value, size)) : be(value, size);
    };
    const auto name = [little](const QByteArray &text) { return little ? reversed(text) : text; };
    QByteArray records = num(quint16(count ? count : int(layers.size())), 2);
    QByteArray pixels;
    for (const QByteArrayList &keys : layers) {
        records += num(0) + num(0) + num(8) + num(8) + num(1, 2) + num(0, 2) + num(66);
        QByteArray extra = mask ? num(20) + QByteArray(20, '\0') : num(0);
        extra += num(0) + QByteArray("\3Top", 4);
        for (const QByteArray &key : keys)
            extra += name("8BIM") + name(key) + num(4) + num(0);
        records += name("8BIM") + name("norm") + QByteArray("\xff\0\0\0", 4) + num(quint32(extra.size())) + extra;
        pixels += QByteArray(66, '\0');
    }
    return records + pixels;
}

// A Photoshop document of 8 bits in `mode` (3: RGB, 9: Lab) holding those
// layers and image resources, its merged picture grey.
inline QByteArray psdOf(const QByteArray &layers, QSize size = {8, 8}, quint16 mode = 3,
                        const QByteArray &resources = {})
{
    const QByteArray layersAndMasks = be(quint32(layers.size())) + layers + be(0);
    return QByteArray("8BPS\0\1\0\0\0\0\0\0\0\3", 14) + be(size.height()) + be(size.width()) + be(8, 2) + be(mode, 2)
           + be(0) + be(quint32(resources.size())) + resources + be(quint32(layersAndMasks.size())) + layersAndMasks
           + be(0, 2) + QByteArray(3 * size.width() * size.height(), '\x80');
}

inline QByteArray jpegOf(QSize size)
{
    return encodedPicture(size, Qt::darkCyan, "JPEG");
}

// A PNG chunk of `type` holding `data`, its check sum right.
inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    quint32 crc = 0xffffffff;
    for (const char c : QByteArray(type) + data) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320 : 0);
    }
    return be(quint32(data.size())) + type + data + be(~crc);
}

// The box an MP4 begins with, and some of its data: a phone's motion photo
// appends one to its JPEG.
inline QByteArray mp4()
{
    return be(24) + "ftypmp42" + be(0) + "isommp42" + be(1000) + "mdat" + QByteArray(992, '\7');
}

} // namespace testsupport::layouts
