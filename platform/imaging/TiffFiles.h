#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
struct tiff;

namespace platform {

// libtiff as the program uses it. Its errors and warnings go to one handler
// for the whole process, set as the program loads, so none reaches standard
// error; the first error about a file is kept for whoever watches that file
// (by the client handle libtiff was opened with: the device Qt's reader
// opens it on, or the handle of TiffFiles::open), on whichever thread it
// comes.
namespace TiffFiles {

struct Closer {
    void operator()(tiff *file) const;
};
using Tiff = std::unique_ptr<tiff, Closer>;

// A TIFF in memory as libtiff reads it: never copied, never written. It
// outlives the file opened on it, and is the handle of that file.
struct Bytes {
    const QByteArray *data;
    quint64 pos = 0;
};
// Opens for reading the TIFF in `bytes`; null when it is none.
Tiff open(Bytes &bytes);
// Opens for reading the TIFF on `device`, from its start; its strips'
// places are read only when asked. The device is its handle.
Tiff open(QIODevice *device);

// Whether the samples of the directory `file` is on are of a kind libtiff
// and Qt's reader over it take: 1 to 16 bits, or floating point of 16 or 32.
bool samplesRead(tiff *file);
// Whether the strips or tiles of the directory `file` is on are far too few
// bytes for the rows they code, as far as the file of `fileBytes` holds
// them: by the most their coding makes of a byte (none, packed runs, LZW,
// deflate; no bound for other codings, nor for a strip left out as sparse
// files leave them). libtiff refuses such strips as it reaches them.
// Samples of a kind not read are not judged: that refusal comes first.
bool holdsTooLittle(tiff *file, quint64 fileBytes);

// libtiff's first error about the file of `handle` while it lives.
class Watch
{
public:
    explicit Watch(const void *handle);
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    QString error() const;  // its text, empty when none came
    QString module() const; // what in libtiff said it
    // Set from libtiff's handler.
    void keep(const char *module, const QString &text);

private:
    const void *m_handle;
    QString m_error;
    QString m_module;
};

} // namespace TiffFiles

} // namespace platform
