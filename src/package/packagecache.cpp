#include "packagecache.h"

PackageCache::Package PackageCache::obtain(const QString &command,
                                           const std::function<Package()> &build)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(entries_lock);
        std::shared_ptr<Entry> &slot = entries[command];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    // Held across the build: the jobs that want the same package wait here.
    std::lock_guard<std::mutex> lock(entry->building);
    if (!entry->done) {
        entry->package = build();
        entry->done = true;
    }
    return entry->package;
}
