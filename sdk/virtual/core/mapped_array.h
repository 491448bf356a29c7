// Large working arrays in pages of their own, given back to the system the
// moment they die: the allocator would keep a freed block of this size in
// its heap, still resident, for the next request.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace tvx {

// Asks for 2 MB pages where the system gives them on request: the capture
// passes stream through renders and frames of tens of megabytes, and each
// small page's address translation is dear, on a virtual machine most of
// all. Only advice: without it the pages stay small.
inline void back_with_huge_pages(void* pages, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    madvise(pages, bytes, MADV_HUGEPAGE);
#endif
}

template <class T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedArray() = default;
    // n zero elements. Throws std::bad_alloc.
    explicit MappedArray(std::size_t n) { resize(n); }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    MappedArray(MappedArray&& other) noexcept { swap(other); }
    MappedArray& operator=(MappedArray&& other) noexcept {
        MappedArray(std::move(other)).swap(*this);
        return *this;
    }
    ~MappedArray() {
        if (data_) munmap(data_, size_ * sizeof(T));
    }

    // Replaces the contents with n zero elements. Throws std::bad_alloc.
    void resize(std::size_t n) {
        MappedArray fresh;
        if (n) {
            if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
            void* pages = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pages == MAP_FAILED) throw std::bad_alloc();
            back_with_huge_pages(pages, n * sizeof(T));
            fresh.data_ = static_cast<T*>(pages);
            fresh.size_ = n;
        }
        fresh.swap(*this);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t bytes() const { return size_ * sizeof(T); }

private:
    void swap(MappedArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tvx
