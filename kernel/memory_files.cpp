// Memory files: each registered name holds one store of bytes, borrowed from
// the host until it is first changed, or a descriptor of the host's read in
// place; each open handle has its own position and access, as a file
// descriptor has. A store lives while its name is registered or a handle
// holds it.
#include "memory_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel_memory.h"

namespace {

// Far above any descriptor the system gives, so the two never meet.
constexpr int HANDLE_BASE = 0x40000000;

struct Store {
    std::mutex lock;
    int descriptor = -1;                // the host's, read in place of bytes when 0 or more
    const uint8_t* borrowed = nullptr;  // the host's bytes, until the store owns its own
    uint32_t size = 0;
    // The store's own bytes: from malloc, so that realloc may move a large block's pages rather than copy them.
    uint8_t* owned = nullptr;
    uint64_t capacity = 0;

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() { free(owned); }

    const uint8_t* bytes() const { return borrowed != nullptr ? borrowed : owned; }

    // Its size now: a descriptor's file's as the system has it (-1, errno set, when it cannot say).
    int64_t currentSize() const {
        if (descriptor < 0) return size;
        struct stat status;
        if (fstat(descriptor, &status) != 0) return -1;
        return int64_t(status.st_size);
    }

    // Room for end bytes in storage of the store's own, the bytes so far in it; false when there is none.
    bool reserve(uint64_t end) {
        if (end > capacity || borrowed != nullptr) {
            // Grown geometrically, so that a file written a line at a time costs few copies.
            uint64_t room = std::max<uint64_t>({end, 2 * capacity, 4096});
            if (room > KERNEL_FILE_LIMIT) room = std::max<uint64_t>(end, KERNEL_FILE_LIMIT);
            auto* grown = static_cast<uint8_t*>(realloc(owned, size_t(room)));
            if (grown == nullptr) return false;
            owned = grown;
            capacity = room;
        }
        if (borrowed != nullptr) {
            memcpy(owned, borrowed, size);
            borrowed = nullptr;
        }
        return true;
    }

    void empty() {
        borrowed = nullptr;
        size = 0;
    }
};

struct Handle {
    std::shared_ptr<Store> store;
    uint64_t position = 0;
    bool readable = false, writable = false;
};

struct Registry {
    std::mutex lock;
    uint64_t lastNumber = 0;
    std::map<uint64_t, std::shared_ptr<Store>> names;
    std::vector<std::shared_ptr<Handle>> handles;  // by handle - HANDLE_BASE; null when closed
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The number in a memory file's name, or 0 for a name of any other form.
uint64_t numberOf(const char* name) {
    if (!isKernelMemoryName(name)) return 0;
    const char* digits = name + sizeof KERNEL_MEMORY_PREFIX - 1;
    if (*digits < '1' || *digits > '9') return 0;
    char* end = nullptr;
    unsigned long long number = strtoull(digits, &end, 10);
    return *end == '\0' ? number : 0;
}

std::shared_ptr<Store> storeNamed(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    auto found = r.names.find(numberOf(name));
    return found == r.names.end() ? nullptr : found->second;
}

// With the registry's lock held.
bool listed(const Registry& r, int handle) {
    return handle >= HANDLE_BASE && size_t(handle - HANDLE_BASE) < r.handles.size();
}

std::shared_ptr<Handle> handleOf(int handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    return listed(r, handle) ? r.handles[size_t(handle - HANDLE_BASE)] : nullptr;
}

int failed(int error) {
    errno = error;
    return -1;
}

}  // namespace

namespace memoryfiles {

bool isHandle(int handle) {
    if (handle < HANDLE_BASE) return false;  // a system descriptor: no lock taken
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    return listed(r, handle);
}

// As open, which catches what the allocations throw.
int openHandle(const char* name, int flags) {
    std::shared_ptr<Store> store = storeNamed(name);
    if (store == nullptr) return failed(ENOENT);
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    auto handle = std::make_shared<Handle>();
    handle->store = store;
    handle->readable = access == O_RDONLY || access == O_RDWR;
    handle->writable = access == O_WRONLY || access == O_RDWR;
    if (handle->writable && store->descriptor >= 0) return failed(EACCES);  // a descriptor is only read
    if (flags & O_TRUNC) {
        if (!handle->writable) return failed(EINVAL);
        std::lock_guard<std::mutex> held(store->lock);
        store->empty();
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    for (size_t i = 0; i < r.handles.size(); ++i) {
        if (r.handles[i] == nullptr) {
            r.handles[i] = std::move(handle);
            return HANDLE_BASE + int(i);
        }
    }
    if (r.handles.size() >= size_t(0x7FFFFFFF - HANDLE_BASE)) return failed(EMFILE);
    r.handles.push_back(std::move(handle));
    return HANDLE_BASE + int(r.handles.size() - 1);
}

int open(const char* name, int flags) {
    try {
        return openHandle(name, flags);
    } catch (const std::bad_alloc&) {
        return failed(ENOMEM);
    }
}

int close(int handle) {
    Registry& r = registry();
    std::shared_ptr<Handle> closed;
    {
        std::lock_guard<std::mutex> held(r.lock);
        if (!listed(r, handle) || r.handles[size_t(handle - HANDLE_BASE)] == nullptr) return failed(EBADF);
        closed = std::move(r.handles[size_t(handle - HANDLE_BASE)]);
    }
    return 0;  // the store goes with its last holder, outside the registry's lock
}

int64_t read(int handle, void* to, uint32_t count) {
    std::shared_ptr<Handle> h = handleOf(handle);
    if (h == nullptr || !h->readable) return failed(EBADF);
    Store& store = *h->store;
    std::lock_guard<std::mutex> held(store.lock);
#ifndef _WIN32
    if (store.descriptor >= 0) {
        const ssize_t n = pread(store.descriptor, to, count, off_t(h->position));
        if (n > 0) h->position += uint64_t(n);
        return n;
    }
#endif
    if (h->position >= store.size) return 0;
    const uint64_t n = std::min<uint64_t>(count, store.size - h->position);
    memcpy(to, store.bytes() + h->position, size_t(n));
    h->position += n;
    return int64_t(n);
}

int64_t write(int handle, const void* from, uint32_t count) {
    std::shared_ptr<Handle> h = handleOf(handle);
    if (h == nullptr || !h->writable) return failed(EBADF);
    if (count == 0) return 0;
    // As a file system of the format's largest file: what passes its end is not written.
    if (h->position >= KERNEL_FILE_LIMIT) return failed(EFBIG);
    const uint64_t n = std::min<uint64_t>(count, KERNEL_FILE_LIMIT - h->position);
    Store& store = *h->store;
    std::lock_guard<std::mutex> held(store.lock);
    const uint64_t end = std::max<uint64_t>(store.size, h->position + n);
    if (!store.reserve(end)) return failed(ENOSPC);
    // Bytes between the old end and the position read as zeros, as in a file written past its end.
    if (h->position > store.size) memset(store.owned + store.size, 0, size_t(h->position - store.size));
    memcpy(store.owned + h->position, from, size_t(n));
    store.size = uint32_t(end);
    h->position += n;
    return int64_t(n);
}

int64_t seek(int handle, int64_t offset, int whence) {
    std::shared_ptr<Handle> h = handleOf(handle);
    if (h == nullptr) return failed(EBADF);
    if (whence != SEEK_SET && whence != SEEK_END) return failed(EINVAL);
    std::lock_guard<std::mutex> held(h->store->lock);
    const int64_t base = whence == SEEK_END ? h->store->currentSize() : 0;
    if (base < 0) return -1;
    if (offset < -base) return failed(EINVAL);
    h->position = uint64_t(base + offset);
    return base + offset;
}

}  // namespace memoryfiles

namespace {

// The store registered under a new name, written to name; 0 when there is no memory for it.
int32_t registerStore(const std::shared_ptr<Store>& store, char* name) {
    try {
        Registry& r = registry();
        std::lock_guard<std::mutex> held(r.lock);
        const uint64_t number = r.lastNumber + 1;
        r.names[number] = store;
        r.lastNumber = number;
        const std::string text = KERNEL_MEMORY_PREFIX + std::to_string(number);
        memcpy(name, text.c_str(), text.size() + 1);  // 29 characters at most, for a 64-bit number
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

extern "C" {

int32_t FLT_API kernelMemoryCreate(const void* bytes, uint32_t size, char* name, uint32_t nameSize) {
    if (name == nullptr || nameSize < KERNEL_MEMORY_NAME_SIZE || (bytes == nullptr && size != 0)) return 0;
    try {
        auto store = std::make_shared<Store>();
        store->borrowed = size != 0 ? static_cast<const uint8_t*>(bytes) : nullptr;
        store->size = size;
        return registerStore(store, name);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int32_t FLT_API kernelMemoryCreateOverDescriptor(int32_t descriptor, char* name, uint32_t nameSize) {
#ifdef _WIN32
    (void)descriptor;
    (void)name;
    (void)nameSize;
    return 0;
#else
    if (name == nullptr || nameSize < KERNEL_MEMORY_NAME_SIZE || descriptor < 0 || fcntl(descriptor, F_GETFD) == -1)
        return 0;
    try {
        auto store = std::make_shared<Store>();
        store->descriptor = descriptor;
        return registerStore(store, name);
    } catch (const std::bad_alloc&) {
        return 0;
    }
#endif
}

int32_t FLT_API kernelMemoryView(const char* name, const uint8_t** bytes, uint32_t* size) {
    std::shared_ptr<Store> store = storeNamed(name);
    if (store == nullptr || store->descriptor >= 0) return 0;
    std::lock_guard<std::mutex> held(store->lock);
    *bytes = store->bytes();
    *size = store->size;
    return 1;
}

int32_t FLT_API kernelMemoryDescriptor(const char* name) {
    std::shared_ptr<Store> store = storeNamed(name);
    return store != nullptr ? store->descriptor : -1;
}

int32_t FLT_API kernelMemoryRemove(const char* name) {
    Registry& r = registry();
    std::shared_ptr<Store> removed;
    std::lock_guard<std::mutex> held(r.lock);
    auto found = r.names.find(numberOf(name));
    if (found == r.names.end()) return 0;
    removed = std::move(found->second);
    r.names.erase(found);
    return 1;
}

}  // extern "C"
