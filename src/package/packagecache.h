#ifndef PACKAGECACHE_H
#define PACKAGECACHE_H

#include <QHash>
#include "text/phrase.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// The packages of one run of parallel burns. Cases whose pack command is the
// same share one package: the first job builds it, the others wait for that
// build and send the same file, so no file is ever written by two jobs at
// once. Thread-safe.
class PackageCache
{
public:
    struct Package
    {
        QString path;   // empty when the build failed
        Phrase error;   // why it failed
    };

    // The package for command, built by build() if no job has built it yet.
    Package obtain(const QString &command, const std::function<Package()> &build);

private:
    struct Entry
    {
        std::mutex building;
        bool done = false;
        Package package;
    };

    std::mutex entries_lock;
    QHash<QString, std::shared_ptr<Entry>> entries;
};

#endif // PACKAGECACHE_H
