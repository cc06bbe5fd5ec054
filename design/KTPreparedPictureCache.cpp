#include "design/KTPreparedPictureCache.h"

#include "design/VLImage.h"
#include "platform/ThreadPools.h"
#include "platform/render/AlphaBlur.h"
#include "platform/render/DrawingContext.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <limits>

namespace {
std::atomic<qint64> layerBytes{KTPreparedPictureCache::kDefaultByteLimit};
std::atomic<qint64> renderings{0};
} // namespace

qint64 KTPreparedPictureCache::layerAllowance()
{
    return layerBytes.load();
}

void KTPreparedPictureCache::setLayerAllowance(qint64 bytes)
{
    layerBytes = bytes;
}

qint64 KTPreparedPictureCache::renderingsInProcess()
{
    return renderings.load();
}

qint64 KTPreparedPictureCache::bytesAt(const QSizeF &pixels)
{
    return 4 * qint64(std::max(0.0, pixels.width())) * qint64(std::max(0.0, pixels.height()));
}

KTPreparedPictureCache::KTPreparedPictureCache(qint64 byteLimit)
    : m_byteLimit(byteLimit)
{
}

KTPreparedPictureCache::~KTPreparedPictureCache()
{
    std::lock_guard lock(m_aheadMutex);
    for (const auto &job : m_ahead)
        job->cancelIfNotStarted();
    // The ones begun are waited for as they go.
    m_ahead.clear();
}

QByteArray KTPreparedPictureCache::keyFor(const VLImage &image, const QRectF &rect, const platform::ColorMatch *match)
{
    // The rendering depends on the device pixels the rect covers, not on
    // where the rect lies, and on the colour space it is matched to.
    const QSizeF pixels = image.scaleSize(rect.size());
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << (match && match->needsMatching(image.colorSpace()) ? match->key() : QByteArray());
    out << image.pixelsKey() << quintptr(image.pdfDocument().get()) << qint32(image.PDFRotationDegrees())
        << quint32(image.rotation()) << image.crop().left << image.crop().top << image.crop().right
        << image.crop().bottom << qint32(pixels.width()) << qint32(pixels.height());
    for (const auto &filter : image.filters()) {
        if (filter)
            out << filter->name() << filter->values();
    }
    return key;
}

namespace {
// How the current drawing context matches colours, if it does.
const platform::ColorMatch *currentMatch()
{
    const platform::DrawingContext *ctx = platform::DrawingContext::current();
    return ctx ? ctx->colorMatch().get() : nullptr;
}
} // namespace

QImage KTPreparedPictureCache::preparedPicture(const VLImage &image, const QRectF &rect)
{
    const platform::ColorMatch *match = currentMatch();
    return prepare(keyFor(image, rect, match), image, image.scaleSize(rect.size()), match);
}

QImage KTPreparedPictureCache::prepare(const QByteArray &key, const VLImage &image, const QSizeF &pixels,
                                       const platform::ColorMatch *match)
{
    QImage prepared;
    prepare(key, image, pixels, match, true, &prepared);
    return prepared;
}

bool KTPreparedPictureCache::prepare(const QByteArray &key, const VLImage &image, const QSizeF &pixels,
                                     const platform::ColorMatch *match, bool wait, QImage *prepared)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto &slot = m_entries[key];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    std::unique_lock entryLock(entry->mutex, std::defer_lock);
    if (wait)
        entryLock.lock();
    else if (!entryLock.try_lock())
        return false;
    entry->used = ++m_tick;
    if (entry->done) {
        ++m_hits;
        *prepared = entry->image;
        return true;
    }
    {
        // Rendered at one device pixel to the unit, whatever context this
        // thread draws into: the size in pixels was taken by the caller.
        QImage unit(1, 1, QImage::Format_ARGB32_Premultiplied);
        platform::DrawingContext context(unit);
        // A private copy renders: the picture itself may be shared with other threads.
        entry->image = image.copyForRendering()->newContextToDrawInRect(QRectF(QPointF(0, 0), pixels), true);
    }
    if (match)
        entry->image = match->picture(std::move(entry->image), image.colorSpace());
    ++m_renders;
    ++renderings;
    if (entry->image.isNull()) {
        // Nothing is kept for a picture that gave nothing: one that could not
        // be read again, or had no memory, fails each drawing that asks for
        // it, not only the first, and a waiter prepares it on its own.
        std::lock_guard lock(m_mutex);
        if (m_entries.value(key) == entry)
            m_entries.remove(key);
        *prepared = QImage();
        return true;
    }
    entry->done = true;
    const qint64 size = entry->image.sizeInBytes();
    std::lock_guard lock(m_mutex);
    // Cleared meanwhile, it is handed out alone.
    const bool listed = m_entries.value(key) == entry;
    if (listed && size <= m_byteLimit && makeRoomBelow(m_byteLimit - size, false)) {
        m_bytes += size;
        entry->kept = size;
    } else if (listed) {
        // Over the limit: hand this rendering out without keeping it.
        m_entries.remove(key);
    }
    *prepared = entry->image;
    return true;
}

bool KTPreparedPictureCache::makeRoomBelow(qint64 most, bool noneInFlight)
{
    if (m_bytes <= most)
        return true;
    // What was last used before the oldest render in flight began is no
    // render's: the least recently used of it goes first. Where no render
    // says it is drawing, all is unused, or (`noneInFlight` false) none is:
    // a drawing larger than the cache keeps what it made first.
    if (m_rendersBegun.empty() && !noneInFlight)
        return false;
    const qint64 inUseFrom = m_rendersBegun.empty() ? std::numeric_limits<qint64>::max() : *m_rendersBegun.begin();
    std::vector<std::pair<qint64, QByteArray>> unused;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.value()->kept > 0 && it.value()->used < inUseFrom)
            unused.emplace_back(it.value()->used.load(), it.key());
    }
    std::sort(unused.begin(), unused.end());
    for (const auto &[used, key] : unused) {
        if (m_bytes <= most)
            break;
        m_bytes -= m_entries.take(key)->kept;
    }
    return m_bytes <= most;
}

KTPreparedPictureCache::Render::Render(KTPreparedPictureCache *cache, qint64 bytes)
    : m_cache(cache)
    , m_began(cache ? ++cache->m_tick : 0)
{
    if (!m_cache)
        return;
    std::lock_guard lock(m_cache->m_mutex);
    m_cache->m_byteLimit = std::max(m_cache->m_byteLimit, bytes);
    m_cache->m_rendersBegun.insert(m_began);
}

KTPreparedPictureCache::Render::~Render()
{
    if (!m_cache)
        return;
    std::lock_guard lock(m_cache->m_mutex);
    m_cache->m_rendersBegun.erase(m_cache->m_rendersBegun.find(m_began));
}

void KTPreparedPictureCache::preparePictures(const std::vector<std::pair<const VLImage *, QRectF>> &pictures)
{
    struct Job {
        QByteArray key;
        const VLImage *image;
        QSizeF pixels;
    };
    const platform::ColorMatch *match = currentMatch();
    std::vector<Job> concurrent;
    for (const auto &[image, rect] : pictures) {
        if (!image)
            continue;
        Job job{keyFor(*image, rect, match), image, image->scaleSize(rect.size())};
        // One PDF document is not rendered from two threads at once.
        if (image->isPDF())
            prepare(job.key, *job.image, job.pixels, match);
        else
            concurrent.push_back(std::move(job));
    }
    // A batch's workers all start with the same pictures: each takes one
    // no other is rendering before it waits for those the others took.
    std::vector<char> left(concurrent.size(), 0);
    platform::AlphaBlur::parallelFor(int(concurrent.size()), 1, [&](int first, int end) {
        QImage prepared;
        for (int i = first; i < end; ++i) {
            const Job &job = concurrent[size_t(i)];
            left[size_t(i)] = !prepare(job.key, *job.image, job.pixels, match, false, &prepared);
        }
    });
    for (size_t i = 0; i < concurrent.size(); ++i) {
        if (left[i])
            prepare(concurrent[i].key, *concurrent[i].image, concurrent[i].pixels, match);
    }
}

void KTPreparedPictureCache::prepareAhead(const std::vector<std::pair<const VLImage *, QRectF>> &pictures)
{
    const platform::DrawingContext *ctx = platform::DrawingContext::current();
    if (!ctx)
        return;
    struct Job {
        QByteArray key;
        // A copy of its own: the picture's settings may change meanwhile.
        std::shared_ptr<const VLImage> image;
        QSizeF pixels;
    };
    const std::shared_ptr<const platform::ColorMatch> match = ctx->colorMatch();
    std::vector<Job> jobs;
    qint64 room = 0;
    {
        std::lock_guard lock(m_mutex);
        room = m_byteLimit - m_bytes;
    }
    for (const auto &[image, rect] : pictures) {
        // One PDF document is not rendered from two threads at once.
        if (!image || image->isPDF())
            continue;
        QByteArray key = keyFor(*image, rect, match.get());
        {
            std::lock_guard lock(m_mutex);
            if (m_entries.contains(key))
                continue;
        }
        // A picture the cache has no room to keep would be prepared again
        // when it is drawn.
        const QSizeF pixels = image->scaleSize(rect.size());
        const qint64 bytes = bytesAt(pixels);
        if (bytes > room)
            continue;
        room -= bytes;
        jobs.push_back({std::move(key), image->copyForRendering(), pixels});
    }
    if (jobs.empty())
        return;
    std::lock_guard aheadLock(m_aheadMutex);
    std::erase_if(m_ahead, [](const std::unique_ptr<platform::PoolJob> &job) { return job->isFinished(); });
    // One job for them all: pictures turned from one (a moulding's sides)
    // read their pixels once, rather than one thread reading while the
    // others wait.
    m_ahead.push_back(std::make_unique<platform::PoolJob>(
        platform::Pool::Parallel, [this, jobs = std::move(jobs), match] {
            QImage prepared;
            for (const Job &job : jobs)
                prepare(job.key, *job.image, job.pixels, match.get(), false, &prepared);
        }));
}

void KTPreparedPictureCache::drawImageInRect(const VLImage &image, const QRectF &rect)
{
    platform::DrawingContext *ctx = platform::DrawingContext::current();
    if (!ctx)
        return;
    const QImage prepared = preparedPicture(image, rect);
    if (prepared.isNull())
        return;
    ctx->saveGState();
    ctx->setOpacity(image.opacity());
    ctx->drawImage(rect, prepared);
    ctx->restoreGState();
}

qint64 KTPreparedPictureCache::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

qint64 KTPreparedPictureCache::byteLimit() const
{
    std::lock_guard lock(m_mutex);
    return m_byteLimit;
}

void KTPreparedPictureCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_bytes = 0;
}

void KTPreparedPictureCache::trim(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    makeRoomBelow(bytes, true);
}
