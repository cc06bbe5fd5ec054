#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// The directories of an EXIF block (a TIFF structure: byte-order mark, 42,
// the first directory's offset), read with every offset checked against the
// block. Only what the maker note's carriage needs: where entries and their
// values lie, so they can be found and moved.
class ExifDirectories
{
public:
    struct Entry {
        quint16 tag = 0;
        quint16 type = 0;
        quint32 count = 0;
        quint32 at = 0;    // where the entry's 12 bytes begin
        quint64 size = 0;  // bytes of its value; more than 4 lie at `value`
        quint32 value = 0; // the value field read as one number
    };
    static constexpr quint16 kExifTag = 0x8769;
    static constexpr quint16 kGpsTag = 0x8825;
    static constexpr quint16 kInteroperabilityTag = 0xa005;
    static constexpr quint16 kMakerNoteTag = 0x927c;

    // `byExiv2`: a block Exiv2 wrote, which writes a value of a type it
    // doesn't know as a byte each.
    explicit ExifDirectories(const QByteArray &block, bool byExiv2 = false);
    // The EXIF block of a picture's file: a JPEG's first "Exif" APP1, or the
    // file itself when it is a TIFF. Empty when none is found.
    static QByteArray inPicture(const QByteArray &file);

    bool isValid() const { return m_valid; }
    bool isBigEndian() const { return m_big; }
    quint32 firstDirectory() const;

    // The entries of the directory at `offset` and where its link to the next
    // one lies; false when it does not fit in the block or a type is unknown
    // (but in a block Exiv2 wrote).
    bool directory(quint32 offset, QList<Entry> *entries, quint32 *nextAt) const;
    // Where the maker note's bytes lie, from the Exif directory; false when
    // the block has none.
    bool makerNote(quint32 *offset, quint32 *size) const;

    // Whether a maker note (its bytes, which lay `offset` bytes from the TIFF
    // header of a block in the given byte order, in a photo of `make`) reads
    // the same wherever it goes with its bytes at that offset: false, and
    // `error` says why, when a JPEG lies in it (a preview of the unframed photo)
    // or a value its directory names lies outside it, its directory found and
    // its offsets counted where its maker puts them (MakerNoteLayout), or for
    // a maker we don't know, whichever base (the TIFF header, the note, a TIFF
    // header of its own) they count from. A note with no directory to be
    // found names no value. `moved` is set when its values lie in it only
    // counted from where it lay before it was moved as a whole (readers that
    // don't know so read it amiss there as here).
    static bool isSelfContainedNote(const QByteArray &note, quint32 offset, bool bigEndian, const QByteArray &make,
                                    Error *error, bool *moved = nullptr);

    // How far past the end of a note (as isSelfContainedNote takes it) the
    // directories it names there reach, counted from its end: their entry
    // count and link, for a directory that begins at or past its end, as a
    // Nikon note's preview directory may. 0 when it names none there.
    // `groups` gets the groups Exiv2 reads those it knows as.
    static quint32 directoriesPastEnd(const QByteArray &note, quint32 offset, bool bigEndian, const QByteArray &make,
                                      QList<QByteArray> *groups = nullptr);

    quint32 u32(quint32 at) const;
    // Writes `value` at `at` of `into` (a copy of the block, grown or not) in
    // the block's byte order.
    void putU32(QByteArray &into, quint32 at, quint32 value) const;

private:
    quint16 u16(quint32 at) const;
    QByteArray m_block;
    bool m_valid = false;
    bool m_big = false;
    bool m_byExiv2 = false;
};

} // namespace platform
