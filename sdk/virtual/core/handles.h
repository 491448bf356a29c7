// Handle tables: slots with generation counters, so that the empty handle and
// handles of destroyed objects never match a live object. Objects are held by
// shared_ptr: a call that looked one up keeps it alive even if another thread
// destroys the handle meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

    // Whether the handle names a live object: get without taking a reference.
    template <class H>
    bool contains(const H& handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return handle.index != 0 && handle.index < slots_.size() &&
               slots_[handle.index].generation == handle.generation && slots_[handle.index].object;
    }

    // Whether the handle names a live object for which pred(object) holds,
    // asked under the table's lock without taking a reference.
    template <class H, class Pred>
    bool contains_if(const H& handle, Pred pred) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle.index == 0 || handle.index >= slots_.size()) return false;
        const Slot& slot = slots_[handle.index];
        return slot.generation == handle.generation && slot.object && pred(*slot.object);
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
        free_.push_back(index);
        return object;
    }

    const char* what_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_ = std::vector<Slot>(1);  // index 0: the empty handle
    std::vector<std::uint32_t> free_;
};

}  // namespace tvx
