#include "core/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "core/mapped_array.h"

namespace tvx {
namespace {

// A retired range is reused only once this many newer ranges of its kind, or
// this many bytes, have been retired after it: a stale view keeps reading
// zeros for a while, and address space stays bounded in a create-and-destroy
// loop.
constexpr std::uint64_t kQuarantinedRanges = 16;
constexpr std::uint64_t kQuarantinedBytes = std::uint64_t(1) << 30;

struct Range {
    void* pages;
    std::size_t capacity;
    std::uint64_t ranges_before, bytes_before;  // retired before this one
};

struct Quarantine {
    std::mutex mutex;
    std::deque<Range> ranges;  // oldest first
    std::uint64_t retired_ranges = 0, retired_bytes = 0;

    bool served_its_time(const Range& range) const {
        return retired_ranges - range.ranges_before > kQuarantinedRanges ||
               retired_bytes - range.bytes_before > kQuarantinedBytes;
    }
};

Quarantine& quarantine(PageKind kind) {
    static auto* all = new Quarantine[3];  // never destroyed: buffers may die at exit
    return all[static_cast<int>(kind)];
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

void* take_pages(PageKind kind, std::size_t bytes, std::size_t* capacity) {
    const std::size_t page = page_size();
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    const std::size_t length = (bytes + page - 1) / page * page;
    Quarantine& q = quarantine(kind);
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        // Oldest first, and not more than twice the length, so that a small
        // buffer does not hold on to a large range.
        for (auto it = q.ranges.begin(); it != q.ranges.end() && q.served_its_time(*it); ++it) {
            if (it->capacity >= length && it->capacity / 2 <= length) {
                void* pages = it->pages;
                *capacity = it->capacity;
                q.ranges.erase(it);
                return pages;
            }
        }
    }
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    back_with_huge_pages(pages, length);
    *capacity = length;
    return pages;
}

void retire_pages(PageKind kind, void* pages, std::size_t capacity) {
    // Private anonymous pages read as zeros again once dropped, and their
    // memory goes back to the system; the addresses stay ours.
    if (madvise(pages, capacity, MADV_DONTNEED) != 0) std::memset(pages, 0, capacity);
    Quarantine& q = quarantine(kind);
    std::lock_guard<std::mutex> lock(q.mutex);
    q.ranges.push_back({pages, capacity, q.retired_ranges, q.retired_bytes});
    q.retired_ranges += 1;
    q.retired_bytes += capacity;
}

}  // namespace tvx
