// The same on every system: built on the file and thread calls that are not.
#include "platform/files.h"

#include "platform/memory_threads.h"

namespace {

struct sync_job {
    const platform_file* file = nullptr;
    bool synced = false;
};

void sync_one(void* job)
{
    sync_job& it = *static_cast<sync_job*>(job);
    it.synced = file_sync(*it.file);
}

}  // namespace

bool files_sync(const platform_file* files, int count)
{
    // One thread per file but the last, which this thread syncs itself; a
    // file whose thread cannot be had (or past the first 16) is synced here,
    // in turn.
    constexpr int most = 16;
    platform_thread threads[most];
    sync_job jobs[most];
    bool started[most] = {};
    bool synced = true;
    for (int k = 0; k < count; ++k) {
        if (!is_open(files[k]))
            continue;
        if (k < most && k + 1 < count) {
            jobs[k].file = &files[k];
            started[k] = thread_start(&threads[k], sync_one, &jobs[k]);
            if (started[k])
                continue;
        }
        synced = file_sync(files[k]) && synced;
    }
    for (int k = 0; k < count && k < most; ++k) {
        if (!started[k])
            continue;
        thread_join(&threads[k]);
        synced = jobs[k].synced && synced;
    }
    return synced;
}
