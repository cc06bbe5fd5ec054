#pragma once

#include "platform/Error.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

namespace platform {

// A decoded picture that is made when first asked for and that the memory
// may let go between uses, to be made again when next asked for: a frame's
// pictures read from the library's files, and those pictures turned. All
// such pictures together are held within one budget, the least recently
// used let go first, so a design of many frames holds a few of them at a
// time instead of all. Whoever took a picture keeps it until done: letting
// go only drops the budget's hold.
//
// Thread-safe: copies of a design drawn on several threads share these; a
// picture asked for by two threads at once is made once, the second waits.
class PictureOnDemand
{
public:
    // Makes the picture; null, saying why in `error`, when it can no longer
    // be had.
    using Maker = std::function<QImage(Error *error)>;

    // `made` is the picture as made already (held as if just used; may be
    // null: then it is made at the first asking); `size` is what it has.
    static std::shared_ptr<PictureOnDemand> create(QSize size, Maker maker, QImage made = QImage());

    ~PictureOnDemand();
    PictureOnDemand(const PictureOnDemand &) = delete;
    PictureOnDemand &operator=(const PictureOnDemand &) = delete;

    // The picture, made again if it was let go; null when making it failed
    // (added to the current WorkFailures, the drawing's that asked, and
    // those of the askers that waited for that making). What the maker
    // throws, other than running out of memory, is thrown on.
    QImage picture();
    QSize size() const { return m_size; }
    // Stands for the picture's pixels in caches, whether held or not: never
    // one of QImage::cacheKey's (those are not negative).
    qint64 key() const { return m_key; }
    bool isHeld() const;

    // The bytes all such pictures may hold together (a picture larger than
    // the budget is still held while it is the last one used).
    static constexpr qint64 kDefaultBudget = qint64(192) * 1024 * 1024;
    static void setBudget(qint64 bytes);
    static qint64 budget();
    static qint64 heldBytes();
    // How many pictures were made (the first time and again), and how many
    // askers wait now for another's making of the same picture: for tests.
    static qint64 makings();
    static int waitingAskers();

private:
    PictureOnDemand(QSize size, Maker maker);
    void hold(const QImage &image);

    struct Registry;
    friend struct Registry;

    const QSize m_size;
    const Maker m_maker;
    const qint64 m_key;
    // Guarded by the registry's mutex.
    QImage m_image;
    bool m_making = false;
    // Makings ended so far, and whether the last one failed and why: for
    // the askers that waited for it.
    qint64 m_madeRounds = 0;
    bool m_lastFailed = false;
    Error m_lastFailure;
    qint64 m_lastUse = 0;
};

} // namespace platform
