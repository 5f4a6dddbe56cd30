#include "signals.h"

#include <limits.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pcxhost {

namespace {

// Named temporaries at once: an edit holds a lock, its copy and its compacted
// copy; a command over many files holds one per thread, and a thread that
// finds every slot taken waits for one.
const int DOOMED_SLOTS = 64;

// The named temporaries a signal removes before the process ends. Only the
// handler and the code below touch them; a slot's path is written before it
// is marked used, so the handler never sees half a name.
struct Doomed {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
Doomed doomed[DOOMED_SLOTS];
bool claimed[DOOMED_SLOTS];  // under claiming, by threads
std::mutex claiming;
std::condition_variable slotFreed;

void removeDoomed(int signal) {
    for (Doomed& slot : doomed)
        if (slot.used) unlink(slot.path);
    // The signal's usual end (and exit status) for the process.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigaction(signal, &usual, nullptr);
    raise(signal);
}

}  // namespace

void installHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            sigaction(signal, nullptr, &old);
            if (old.sa_handler == SIG_IGN) continue;  // e.g. under nohup: stays ignored
            struct sigaction handler {};
            handler.sa_handler = removeDoomed;
            sigemptyset(&handler.sa_mask);
            sigaction(signal, &handler, nullptr);
        }
    });
}

int claimSlot() {
    std::unique_lock<std::mutex> hold(claiming);
    for (;;) {
        for (int i = 0; i < DOOMED_SLOTS; ++i)
            if (!claimed[i]) {
                claimed[i] = true;
                return i;
            }
        slotFreed.wait(hold);
    }
}

bool markDoomed(int slot, const std::string& path) {
    doomed[slot].used = 0;
    if (path.size() >= sizeof doomed[slot].path) return false;
    memcpy(doomed[slot].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is whole before the handler may read it
    doomed[slot].used = 1;
    return true;
}

void releaseSlot(int* slot) {
    if (*slot < 0) return;
    doomed[*slot].used = 0;
    {
        std::lock_guard<std::mutex> hold(claiming);
        claimed[*slot] = false;
    }
    slotFreed.notify_one();
    *slot = -1;
}

}  // namespace pcxhost
