#include "platform/imaging/Exiv2Support.h"

#include "platform/AllocationWatch.h"

#include <mutex>

namespace platform {

namespace {
std::mutex xmpMutex;
std::function<void(const char *)> testHook;

void lockXmp(void *data, bool lock)
{
    auto *m = static_cast<std::mutex *>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}
} // namespace

void initializeExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP toolkit turns memory that runs out into an error of its
        // own, which would read as some other trouble.
        const AllocationWatch watch;
        try {
            Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
        } catch (...) {
            watch.throwIfAnyFailed();
            throw;
        }
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

void setExiv2HookForTesting(std::function<void(const char *where)> hook)
{
    testHook = std::move(hook);
}

void exiv2HookForTesting(const char *where)
{
    if (testHook)
        testHook(where);
}

} // namespace platform
