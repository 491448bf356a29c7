// Handle tables: slots with generation counters, so that the empty handle and
// handles of destroyed objects never match a live object. Objects are held by
// shared_ptr: a call that looked one up keeps it alive even if another thread
// destroys the handle meanwhile. Whether a handle is live is also kept in a
// word per slot that readers take without the lock, for the calls that only
// ask (IsValid).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors.h"

namespace tvx {

template <class T>
class HandleTable {
public:
    // `what` names the objects in the "invalid ... handle" error.
    explicit HandleTable(const char* what) : what_(what) {}

    template <class H>
    H add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& slot = slots_[index];
        publish(index, live_word(slot.generation, true));  // may make a chunk: before the slot changes
        slot.object = std::move(object);
        H handle;
        handle.index = index;
        handle.generation = slot.generation;
        return handle;
    }

    template <class H>
    std::shared_ptr<T> get(const H& handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle.index == 0 || handle.index >= slots_.size()) return nullptr;
        const Slot& slot = slots_[handle.index];
        if (slot.generation != handle.generation) return nullptr;
        return slot.object;
    }

    // Whether the handle names a live object: get without taking a reference
    // or the lock.
    template <class H>
    bool contains(const H& handle) const {
        if (handle.index < kChunkSlots * kChunks)
            return (live_word_of(handle.index) & ~kMarked) == live_word(handle.generation, true);
        std::lock_guard<std::mutex> lock(mutex_);
        return handle.index < slots_.size() && slots_[handle.index].generation == handle.generation &&
               slots_[handle.index].object;
    }
    // Whether it names a live object that nobody marked (a device unplugged);
    // false beyond the words' slots, where the caller asks the slow way.
    template <class H>
    bool contains_unmarked(const H& handle) const {
        return live_word_of(handle.index) == live_word(handle.generation, true);
    }
    // Marks a live object for contains_unmarked; false when the handle is not live.
    template <class H>
    bool mark(const H& handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle.index == 0 || handle.index >= slots_.size()) return false;
        const Slot& slot = slots_[handle.index];
        if (slot.generation != handle.generation || !slot.object) return false;
        publish(handle.index, live_word(slot.generation, true) | kMarked);
        return true;
    }

    // Like get, but a miss sets the calling thread's last error.
    template <class H>
    std::shared_ptr<T> lookup(const H& handle) const {
        std::shared_ptr<T> object = get(handle);
        if (!object) report_invalid();
        return object;
    }

    // Sets the "invalid <what> handle" last error; returns false.
    bool report_invalid() const {
        set_error(kErrInvalidHandle, std::string("invalid ") + what_ + " handle");
        return false;
    }

    // Removes the object; later lookups of this handle fail.
    template <class H>
    std::shared_ptr<T> remove(const H& handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle.index == 0 || handle.index >= slots_.size()) return nullptr;
        Slot& slot = slots_[handle.index];
        if (slot.generation != handle.generation || !slot.object) return nullptr;
        return retire(handle.index);
    }

    // Removes every object; generations move on so old handles stay invalid.
    void clear() {
        std::vector<std::shared_ptr<T>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::uint32_t i = 1; i < slots_.size(); ++i)
                if (slots_[i].object) dropped.push_back(retire(i));
        }
    }

    // Calls f(object), or f(index, generation, object), for every live
    // object, in slot order, outside the table's lock.
    template <class F>
    void for_each(F&& f) const {
        struct Live {
            std::uint32_t index, generation;
            std::shared_ptr<T> object;
        };
        std::vector<Live> live;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::uint32_t i = 1; i < slots_.size(); ++i)
                if (slots_[i].object) live.push_back({i, slots_[i].generation, slots_[i].object});
        }
        for (Live& entry : live) {
            if constexpr (std::is_invocable_v<F&, std::uint32_t, std::uint32_t, T&>)
                f(entry.index, entry.generation, *entry.object);
            else
                f(*entry.object);
        }
    }

private:
    struct Slot {
        std::uint32_t generation = 1;
        std::shared_ptr<T> object;
    };

    std::shared_ptr<T> retire(std::uint32_t index) {
        Slot& slot = slots_[index];
        std::shared_ptr<T> object = std::move(slot.object);
        slot.object.reset();
        if (++slot.generation == 0) slot.generation = 1;
        publish(index, live_word(slot.generation, false));
        free_.push_back(index);
        return object;
    }

    // The lock-free liveness words: chunks of slots, each made once, under
    // the lock, and never moved or freed while the table lives. Slots beyond
    // them (over 2^27) have no word.
    static constexpr std::uint32_t kChunkSlots = 1u << 12, kChunks = 1u << 15;
    static constexpr std::uint64_t kMarked = 2;
    static std::uint64_t live_word(std::uint32_t generation, bool live) {
        return std::uint64_t(generation) << 2 | std::uint64_t(live);
    }
    std::uint64_t live_word_of(std::uint32_t index) const {
        if (index == 0 || index >= kChunkSlots * kChunks) return 0;
        const std::atomic<std::uint64_t>* chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        return chunk ? chunk[index % kChunkSlots].load(std::memory_order_acquire) : 0;
    }
    void publish(std::uint32_t index, std::uint64_t word) {
        if (index >= kChunkSlots * kChunks) return;
        std::atomic<std::uint64_t>* chunk = chunks_[index / kChunkSlots].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new std::atomic<std::uint64_t>[kChunkSlots]();
            chunks_[index / kChunkSlots].store(chunk, std::memory_order_release);
        }
        chunk[index % kChunkSlots].store(word, std::memory_order_release);
    }
    using ChunkPointer = std::atomic<std::atomic<std::uint64_t>*>;
    // Zero pages until used: 256 KB of address space, a page of it per 2^21 slots.
    struct FreeChunks {
        void operator()(ChunkPointer* table) const {
            for (std::uint32_t i = 0; i < kChunks; ++i) delete[] table[i].load(std::memory_order_relaxed);
            std::free(table);
        }
    };
    std::unique_ptr<ChunkPointer[], FreeChunks> chunks_{new_chunk_table()};
    static ChunkPointer* new_chunk_table() {
        static_assert(sizeof(ChunkPointer) == sizeof(void*) && std::is_trivially_destructible_v<ChunkPointer>);
        void* table = std::calloc(kChunks, sizeof(ChunkPointer));  // all null
        if (!table) throw std::bad_alloc();
        return static_cast<ChunkPointer*>(table);
    }

    const char* what_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_ = std::vector<Slot>(1);  // index 0: the empty handle
    std::vector<std::uint32_t> free_;
};

}  // namespace tvx
