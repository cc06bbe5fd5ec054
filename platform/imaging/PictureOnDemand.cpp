#include "platform/imaging/PictureOnDemand.h"

#include "platform/WorkFailures.h"

#include <QScopeGuard>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace platform {

struct PictureOnDemand::Registry {
    std::mutex mutex;
    std::condition_variable made;
    // The held pictures, the one used last first.
    std::list<PictureOnDemand *> held;
    std::unordered_map<const PictureOnDemand *, std::list<PictureOnDemand *>::iterator> places;
    qint64 heldBytes = 0;
    std::atomic<qint64> budget{kDefaultBudget};
    int waiting = 0; // guarded by the mutex
    std::atomic<qint64> makings{0};
    std::atomic<qint64> nextKey{1};

    static Registry &shared()
    {
        // Never destroyed: pictures may outlive static destruction's order.
        static Registry *registry = new Registry;
        return *registry;
    }

    // Forgets `p`'s hold; its picture is handed to `dropped` to be freed
    // once the mutex is let go.
    void forget(PictureOnDemand *p, std::vector<QImage> &dropped)
    {
        const auto at = places.find(p);
        if (at == places.end())
            return;
        // First, as the one step that may throw: nothing is changed then.
        dropped.push_back(std::move(p->m_image));
        held.erase(at->second);
        places.erase(at);
        heldBytes -= dropped.back().sizeInBytes();
        p->m_image = QImage();
    }
};

std::shared_ptr<PictureOnDemand> PictureOnDemand::create(QSize size, Maker maker, QImage made)
{
    std::shared_ptr<PictureOnDemand> picture(new PictureOnDemand(size, std::move(maker)));
    if (!made.isNull())
        picture->hold(made);
    return picture;
}

PictureOnDemand::PictureOnDemand(QSize size, Maker maker)
    : m_size(size)
    , m_maker(std::move(maker))
    , m_key(-Registry::shared().nextKey.fetch_add(1))
{
}

PictureOnDemand::~PictureOnDemand()
{
    Registry &r = Registry::shared();
    std::vector<QImage> dropped;
    std::lock_guard lock(r.mutex);
    r.forget(this, dropped);
}

void PictureOnDemand::hold(const QImage &image)
{
    Registry &r = Registry::shared();
    std::vector<QImage> dropped;
    std::lock_guard lock(r.mutex);
    r.forget(this, dropped);
    // Nothing is held when the memory can't take its place in the lists.
    r.held.push_front(this);
    try {
        r.places[this] = r.held.begin();
    } catch (...) {
        r.held.pop_front();
        throw;
    }
    m_image = image;
    r.heldBytes += image.sizeInBytes();
    // The least recently used go first; the one just made stays.
    while (r.heldBytes > r.budget.load() && r.held.size() > 1)
        r.forget(r.held.back(), dropped);
}

QImage PictureOnDemand::picture()
{
    Registry &r = Registry::shared();
    {
        std::unique_lock lock(r.mutex);
        for (;;) {
            if (!m_image.isNull()) {
                // Used last now.
                r.held.splice(r.held.begin(), r.held, r.places.at(this));
                return m_image;
            }
            if (!m_making)
                break;
            const qint64 round = m_madeRounds;
            ++r.waiting;
            r.made.wait(lock, [&] { return m_madeRounds != round; });
            --r.waiting;
            if (m_lastFailed) {
                // The making waited for failed: this drawing goes without
                // it too, rather than failing the same way again.
                const Error why = m_lastFailure;
                lock.unlock();
                if (const std::shared_ptr<WorkFailures> failures = WorkFailures::current())
                    failures->add(why);
                return QImage();
            }
        }
        m_making = true;
    }
    QImage made;
    Error why;
    bool failed = true;
    // However the making ends (a maker or a hold that throws too), the
    // askers waiting for it hear how it went.
    const auto ended = qScopeGuard([&] {
        {
            std::lock_guard lock(r.mutex);
            m_making = false;
            ++m_madeRounds;
            m_lastFailed = failed;
            m_lastFailure = m_lastFailed ? why : Error();
        }
        r.made.notify_all();
    });
    try {
        if (m_maker)
            made = m_maker(&why);
    } catch (const std::bad_alloc &) {
        made = QImage();
        why = describedError(QStringLiteral("There is not enough memory for it."));
    } catch (...) {
        why = describedError(QStringLiteral("It couldn't be made."));
        throw;
    }
    r.makings.fetch_add(1);
    failed = made.isNull();
    if (failed) {
        // The drawing that asked draws without it, and its caller can tell.
        if (const std::shared_ptr<WorkFailures> failures = WorkFailures::current())
            failures->add(why);
    } else {
        try {
            hold(made);
        } catch (const std::bad_alloc &) {
            // Drawn all the same; not kept, so made again when next asked.
        }
    }
    return made;
}

bool PictureOnDemand::isHeld() const
{
    Registry &r = Registry::shared();
    std::lock_guard lock(r.mutex);
    return !m_image.isNull();
}

void PictureOnDemand::setBudget(qint64 bytes)
{
    Registry::shared().budget.store(bytes);
}

qint64 PictureOnDemand::budget()
{
    return Registry::shared().budget.load();
}

qint64 PictureOnDemand::heldBytes()
{
    Registry &r = Registry::shared();
    std::lock_guard lock(r.mutex);
    return r.heldBytes;
}

qint64 PictureOnDemand::makings()
{
    return Registry::shared().makings.load();
}

int PictureOnDemand::waitingAskers()
{
    Registry &r = Registry::shared();
    std::lock_guard lock(r.mutex);
    return r.waiting;
}

} // namespace platform
