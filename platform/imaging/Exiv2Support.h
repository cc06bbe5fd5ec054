#pragma once

// Exiv2 0.27 still declares std::auto_ptr in its headers; keep the
// deprecation noise out of our builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <functional>

namespace platform {

// Prepares Exiv2 once per process: the XMP toolkit with a lock (its
// initialisation is not thread-safe and batch reads metadata on several
// threads), HEIF/AVIF support, and quiet logging (damaged photos are reported
// as results, not as console noise). Safe to call from any thread, any number
// of times.
void initializeExiv2();

// For tests: called where Exiv2 allocates as it reads a picture's metadata
// ("read") and prepares it for an export ("prepare"); none by default.
void setExiv2HookForTesting(std::function<void(const char *where)> hook);
void exiv2HookForTesting(const char *where);

} // namespace platform
