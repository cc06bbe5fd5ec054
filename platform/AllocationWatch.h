#pragma once

#include <cstdint>

namespace platform {

// Whether an allocation failed on the calling thread while the watch lived,
// counted as operator new meets it, even where a library caught the
// std::bad_alloc and went on: Exiv2 does at many points and hands back less
// than the file holds, and its XMP toolkit turns one into an error of its
// own. Work that must not go on with what such a library made (a photo's
// metadata, with its orientation) watches for them. A std::bad_alloc thrown
// without operator new (Qt's containers) is not counted: it passes on.
class AllocationWatch
{
public:
    AllocationWatch();
    AllocationWatch(const AllocationWatch &) = delete;
    AllocationWatch &operator=(const AllocationWatch &) = delete;

    bool anyFailed() const;
    // Throws std::bad_alloc when one failed.
    void throwIfAnyFailed() const;

    // What operator new does when the memory runs out: the failure counted,
    // std::bad_alloc thrown. For tests.
    [[noreturn]] static void failAllocationForTesting();

private:
    std::uint64_t m_before;
};

} // namespace platform
