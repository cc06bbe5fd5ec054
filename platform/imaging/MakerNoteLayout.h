#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace platform {

// Where a camera maker puts a maker note's directory and what the offsets in
// it count from, told by the note's own header or, for notes that begin with
// their directory, by the photo's make.
struct MakerNoteLayout {
    enum class Order { Block, Little, Big };

    quint32 directory = 0; // where the directory begins, from the note's start
    // Where its offsets may count from, from the note's start (negative: before
    // it, as for offsets from the photo's TIFF header).
    QList<qint64> bases;
    // Where they count from when the note was moved as a whole without its
    // offsets: from where it lay before.
    std::optional<qint64> movedBase;
    Order order = Order::Block;
    // Tags whose value is where a directory of the note's lies, beside those
    // of the directory type, with the group Exiv2 reads that directory as.
    QList<std::pair<quint16, QByteArray>> directoryTags;
    // Whether the order is certain; else the directory tells it, the order
    // given first.
    bool orderFixed = false;

    // The layout of a note that lies `offset` bytes from the TIFF header of a
    // photo of `make`; none for a maker we don't know.
    static std::optional<MakerNoteLayout> of(const QByteArray &note, quint32 offset, const QByteArray &make);
};

} // namespace platform
