// Storage that data views may reach: whole pages from mmap, never handed back
// to the allocator. When a buffer dies its pages are dropped for fresh zero
// pages and its address range waits in a quarantine of its element type, to
// be reused only for storage of that type and only after later ones. A NumPy
// view kept past Destroy (a caller's mistake) then reads zeros and its writes
// land in pages no live object uses, instead of in the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/core.h"

namespace tvx {

// Quarantines, one per element type of data storage.
enum class PageKind { Bytes, Doubles, Words };

template <class T>
constexpr PageKind page_kind() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return PageKind::Bytes;
    else if constexpr (std::is_same_v<T, double>) return PageKind::Doubles;
    else {
        static_assert(std::is_same_v<T, std::uint32_t>, "no page quarantine for this element type");
        return PageKind::Words;
    }
}

// At least `bytes` of zero pages: a range from the kind's quarantine, or a new
// mapping. *capacity receives the range's length. Throws std::bad_alloc.
TVX_EXPORT void* take_pages(PageKind kind, std::size_t bytes, std::size_t* capacity);
// Drops the range's pages (it reads zeros from now on) and quarantines it.
TVX_EXPORT void retire_pages(PageKind kind, void* pages, std::size_t capacity);

// A fixed-size array in pages of its own, with the parts of std::vector's
// interface that the data objects use. Assigning a size that fits keeps the
// pages, so a buffer reused through a StoragePool keeps its address.
template <class T>
class PageBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;

    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    PageBuffer(PageBuffer&& other) noexcept { swap(other); }
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }
    ~PageBuffer() { release(); }

    // n copies of `fill`. Throws std::length_error or std::bad_alloc. New
    // pages are zero already: writing zeros into them would commit every page
    // of a large buffer at once, before anything is stored in it.
    void assign(std::size_t n, const T& fill) {
        if (reserve_exactly(n) && all_zero_bytes(fill)) return;
        for (std::size_t i = 0; i < n; ++i) data_[i] = fill;
    }
    void assign(const T* first, const T* last) {
        const auto n = static_cast<std::size_t>(last - first);
        reserve_exactly(n);
        for (std::size_t i = 0; i < n; ++i) data_[i] = first[i];
    }
    // n elements, zero (the pages' own content when new).
    void resize(std::size_t n) { assign(n, T{}); }
    void clear() { release(); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    static bool all_zero_bytes(const T& value) {
        const T zero{};
        return std::memcmp(&value, &zero, sizeof(T)) == 0;
    }
    // True when the buffer now holds new pages (all zero), false when it kept its own.
    bool reserve_exactly(std::size_t n) {
        if (n > PTRDIFF_MAX / sizeof(T)) throw std::length_error("size too large");
        bool fresh = false;
        if (n * sizeof(T) > capacity_ || n == 0) {
            release();
            if (n == 0) return true;
            std::size_t capacity = 0;
            data_ = static_cast<T*>(take_pages(page_kind<T>(), n * sizeof(T), &capacity));
            capacity_ = capacity;
            fresh = true;
        }
        size_ = n;
        return fresh;
    }
    void release() {
        if (data_) retire_pages(page_kind<T>(), data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    void swap(PageBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes of pages mapped at data_
};

}  // namespace tvx
