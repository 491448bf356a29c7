// Pixel and point storage of images and point maps: allocation that fails
// cleanly, and the buffers that Destroy(..., no_reuse = false) keeps for the
// next object of the same size, so that a capture loop does not return its
// frames to the system and ask for them again.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/core.h"
#include "core/pages.h"

namespace tvx {

// Number of elements of a width x height grid with `channels` per cell, or 0
// when the size is not positive.
inline std::size_t grid_elements(Tavix::Size size, std::size_t channels) {
    if (size.width <= 0 || size.height <= 0) return 0;
    return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * channels;
}

// Fills *out with n copies of `fill`. False, with the last error set, when
// memory runs out.
// Buffer is a PageBuffer<T> or a std::vector<T>.
template <class T, class Buffer>
bool allocate(std::size_t n, T fill, Buffer* out) {
    try {
        out->assign(n, fill);  // keeps the buffer when its size already matches
    } catch (const std::bad_alloc&) {
        return fail(false, kErrInvalidArgument, "not enough memory for this size");
    } catch (const std::length_error&) {
        return fail(false, kErrInvalidArgument, "size too large");
    }
    return true;
}

template <class T>
class StoragePool {
public:
    // allocate(), in a kept buffer of n elements when there is one.
    bool take(std::size_t n, T fill, PageBuffer<T>* out) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (it->size() == n) {
                    *out = std::move(*it);
                    kept_.erase(it);
                    break;
                }
            }
        }
        return allocate(n, fill, out);
    }

    void keep(PageBuffer<T> buffer) {
        if (buffer.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() == kMaxKept) kept_.erase(kept_.begin());
        kept_.push_back(std::move(buffer));
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.clear();
    }

private:
    static constexpr std::size_t kMaxKept = 4;
    std::mutex mutex_;
    std::vector<PageBuffer<T>> kept_;
};

// Whether `object`, already removed from its table, is held by no other call,
// so that its storage may pass to a new owner. use_count reads relaxed: the
// fence orders the last other holder's reads of the storage before the new
// owner's writes. ThreadSanitizer cannot see such a fence, so its builds never
// pass storage on (they free it instead).
template <class T>
bool sole_holder(const std::shared_ptr<T>& object) {
#if defined(__SANITIZE_THREAD__)
    (void)object;
    return false;
#else
    // Removed objects can no longer be looked up, so a count of one stays one.
    if (object.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
#endif
}

// Removes the object of `handle` from `table`. Its owned storage goes to
// `pool` when no_reuse is false and no other call still holds the object.
template <class T, class H, class Elem>
bool destroy_object(HandleTable<T>& table, const H& handle, bool no_reuse, StoragePool<Elem>& pool,
                    PageBuffer<Elem> T::*storage) {
    std::shared_ptr<T> object = table.remove(handle);
    if (!object) return table.report_invalid();
    if (no_reuse || !sole_holder(object)) return true;
    pool.keep(std::move((*object).*storage));
    return true;
}

}  // namespace tvx
