// One small holder per kind of platform resource: a COM reference, a block of COM task
// memory, an array of task-memory strings, a PROPVARIANT, a block of the library's own heap, a
// wide text file, the exclusive hold of a lock, an event. Each is move only (a moved-from holder holds
// nothing), fills through put() (or its own allocate or open), gives back with reset(), and
// releases in its destructor, so every early path of an operation is covered; where an
// operation must release in a given order it calls reset() itself at its end.
#pragma once

#include <cstdint>
#include <utility>

#include "qel_platform.h"

namespace qel {

template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Releases what is held and hands out the slot for an out parameter.
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    void reset() noexcept {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }

    // Takes over a reference someone else counted (a callee that is handed one), releasing what
    // was held; detach gives the held reference away uncounted.
    void attach(T* p) noexcept {
        reset();
        ptr_ = p;
    }
    T* detach() noexcept { return std::exchange(ptr_, nullptr); }

    // A second counted reference to the same object, for a callee that takes one over.
    T* copy() const noexcept {
        if (ptr_) ptr_->AddRef();
        return ptr_;
    }

private:
    T* ptr_ = nullptr;
};

// A block of COM task memory (strings and arrays the service hands out, or that the library
// hands to the service).
template <typename T>
class TaskMem {
public:
    TaskMem() noexcept = default;
    explicit TaskMem(T* p) noexcept : ptr_(p) {}
    ~TaskMem() { reset(); }
    TaskMem(const TaskMem&) = delete;
    TaskMem& operator=(const TaskMem&) = delete;
    TaskMem(TaskMem&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    TaskMem& operator=(TaskMem&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }

    T* get() const noexcept { return ptr_; }
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    T* release() noexcept { return std::exchange(ptr_, nullptr); }
    void reset() noexcept {
        if (T* p = std::exchange(ptr_, nullptr)) CoTaskMemFree(p);
    }
    // Hands the block to CoTaskMemFree now, also when there is none (the allocator takes null):
    // for an operation whose order of calls includes that free on every outcome.
    void free() noexcept { CoTaskMemFree(std::exchange(ptr_, nullptr)); }

private:
    T* ptr_ = nullptr;
};

// A block of the library's own memory from the process heap. Allocation never throws:
// a refusal leaves the holder empty.
template <typename T>
class HeapBlock {
public:
    HeapBlock() noexcept = default;
    ~HeapBlock() { reset(); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    HeapBlock(HeapBlock&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    HeapBlock& operator=(HeapBlock&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }

    // Returns false when the heap refuses or the byte count would overflow.
    bool allocate(size_t count) noexcept { return allocateWith(count, 0); }
    // The same, zero-filled by the heap (HEAP_ZERO_MEMORY), so that a large block whose size
    // a device chose is not touched page by page.
    bool allocateZeroed(size_t count) noexcept { return allocateWith(count, 0x00000008); }
    T* get() const noexcept { return ptr_; }
    T& operator[](size_t i) const noexcept { return ptr_[i]; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    void reset() noexcept {
        if (T* p = std::exchange(ptr_, nullptr)) HeapFree(GetProcessHeap(), 0, p);
    }

private:
    bool allocateWith(size_t count, DWORD flags) noexcept {
        reset();
        if (count == 0 || count > static_cast<size_t>(-1) / sizeof(T)) return false;
        ptr_ = static_cast<T*>(HeapAlloc(GetProcessHeap(), flags, count * sizeof(T)));
        return ptr_ != nullptr;
    }
    T* ptr_ = nullptr;
};

// An array that the service fills with strings in COM task memory (the device IDs): the array
// from the library's heap, zero-filled, so that a slot the service leaves alone stays null. The
// strings of the first slots, as many as own() is told the service handed out, go back to the
// task allocator in slot order, and then the array to the heap.
class TaskMemStrings {
public:
    TaskMemStrings() noexcept = default;
    ~TaskMemStrings() { reset(); }
    TaskMemStrings(const TaskMemStrings&) = delete;
    TaskMemStrings& operator=(const TaskMemStrings&) = delete;
    TaskMemStrings(TaskMemStrings&& other) noexcept
        : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)), owned_(std::exchange(other.owned_, 0)) {}
    TaskMemStrings& operator=(TaskMemStrings&& other) noexcept {
        if (this != &other) {
            reset();
            slots_ = std::move(other.slots_);
            size_ = std::exchange(other.size_, 0);
            owned_ = std::exchange(other.owned_, 0);
        }
        return *this;
    }

    // `count` null slots; false, and nothing held, when the heap refuses.
    bool allocate(size_t count) noexcept {
        reset();
        if (!slots_.allocateZeroed(count)) return false;
        size_ = count;
        return true;
    }
    WCHAR** get() const noexcept { return slots_.get(); }
    WCHAR* operator[](size_t i) const noexcept { return slots_[i]; }
    size_t size() const noexcept { return size_; }
    // The strings of the first `count` slots (never more than the array) are the holder's.
    void own(size_t count) noexcept { owned_ = count < size_ ? count : size_; }

    void reset() noexcept {
        for (size_t i = 0; i < owned_; ++i) TaskMem<WCHAR>(std::exchange(slots_[i], nullptr)).reset();
        owned_ = 0;
        size_ = 0;
        slots_.reset();
    }

private:
    HeapBlock<WCHAR*> slots_;
    size_t size_ = 0;
    size_t owned_ = 0;
};

class UniquePropVariant {
public:
    UniquePropVariant() noexcept { clear_bits(); }
    ~UniquePropVariant() { reset(); }
    UniquePropVariant(const UniquePropVariant&) = delete;
    UniquePropVariant& operator=(const UniquePropVariant&) = delete;
    // The value moves bit for bit, as the platform moves variants; the source is left empty.
    UniquePropVariant(UniquePropVariant&& other) noexcept {
        clear_bits();
        take(other);
    }
    UniquePropVariant& operator=(UniquePropVariant&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }

    PROPVARIANT* get() noexcept { return &value_; }
    const PROPVARIANT* get() const noexcept { return &value_; }
    PROPVARIANT* operator->() noexcept { return &value_; }
    bool holds_value() const noexcept { return value_.vt != VT_EMPTY; }

    // Clears what the variant owns (PropVariantClear), once it holds anything.
    void reset() noexcept {
        if (value_.vt != VT_EMPTY) PropVariantClear(&value_);
        clear_bits();
    }

private:
    void take(UniquePropVariant& other) noexcept {
        const unsigned char* from = reinterpret_cast<const unsigned char*>(&other.value_);
        unsigned char* to = reinterpret_cast<unsigned char*>(&value_);
        for (size_t i = 0; i < sizeof(value_); ++i) to[i] = from[i];
        other.clear_bits();
    }
    void clear_bits() noexcept {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&value_);
        for (size_t i = 0; i < sizeof(value_); ++i) bytes[i] = 0;
    }
    PROPVARIANT value_;
};

// The first failure of a file's output: the call that failed, and whether the runtime's errno
// said right after it that the disk is full.
struct FileFailure {
    enum Call : uint8_t { None, Print, Flush, Close };
    Call call = None;
    bool diskFull = false;

    explicit operator bool() const noexcept { return call != None; }
    void note(Call failed) noexcept {
        if (call != None) return;
        call = failed;
        diskFull = platform::ErrnoIsNoSpace();
    }
};

// A file of the C runtime's wide text output. close() flushes and closes it looking at both
// answers; reset() (also the destructor) does the same without looking. Either way the file is
// released, also when the flush or the close fails.
class UniqueFile {
public:
    UniqueFile() noexcept = default;
    ~UniqueFile() { reset(); }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) {
            reset();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }

    bool open(const WCHAR* path, const WCHAR* mode) noexcept {
        reset();
        file_ = platform::_wfopen(path, mode);
        return file_ != nullptr;
    }
    platform::FILE* get() const noexcept { return file_; }
    explicit operator bool() const noexcept { return file_ != nullptr; }

    // One formatted print; false, and the failure noted, when the runtime refuses it.
    template <typename... Args>
    bool print(FileFailure& failure, const WCHAR* format, Args... args) noexcept {
        platform::ClearErrno();
        if (platform::fwprintf(file_, format, args...) >= 0) return true;
        failure.note(FileFailure::Print);
        return false;
    }
    // Flush, then close; a failure of either is noted.
    void close(FileFailure& failure) noexcept {
        platform::FILE* f = std::exchange(file_, nullptr);
        if (!f) return;
        platform::ClearErrno();
        if (platform::fflush(f) != 0) failure.note(FileFailure::Flush);
        platform::ClearErrno();
        if (platform::fclose(f) != 0) failure.note(FileFailure::Close);
    }
    void reset() noexcept {
        if (platform::FILE* f = std::exchange(file_, nullptr)) {
            platform::fflush(f);
            platform::fclose(f);
        }
    }

private:
    platform::FILE* file_ = nullptr;
};

// The exclusive hold of a slim reader/writer lock, from construction to destruction. The
// plain form waits until the lock is free; the IfFree form takes it only if it is free at once
// and otherwise holds nothing (owns() tells).
class ExclusiveLock {
public:
    struct IfFree {};
    explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(&lock) { AcquireSRWLockExclusive(lock_); }
    ExclusiveLock(SRWLOCK& lock, IfFree) noexcept
        : lock_(TryAcquireSRWLockExclusive(&lock) ? &lock : nullptr) {}
    ~ExclusiveLock() {
        if (lock_) ReleaseSRWLockExclusive(lock_);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ExclusiveLock(ExclusiveLock&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ExclusiveLock& operator=(ExclusiveLock&& other) noexcept {
        if (this != &other) {
            if (lock_) ReleaseSRWLockExclusive(lock_);
            lock_ = std::exchange(other.lock_, nullptr);
        }
        return *this;
    }

    bool owns() const noexcept { return lock_ != nullptr; }

private:
    SRWLOCK* lock_;
};

// An auto-reset event: each SetEvent lets one wait through. Closed by its destructor or reset().
class UniqueEvent {
public:
    UniqueEvent() noexcept = default;
    ~UniqueEvent() { reset(); }
    UniqueEvent(const UniqueEvent&) = delete;
    UniqueEvent& operator=(const UniqueEvent&) = delete;
    UniqueEvent(UniqueEvent&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueEvent& operator=(UniqueEvent&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }

    // False when the platform makes none.
    bool create() noexcept {
        reset();
        handle_ = CreateEventW(nullptr, /*manualReset*/ 0, /*initialState*/ 0, nullptr);
        return handle_ != nullptr;
    }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    void set() const noexcept { SetEvent(handle_); }
    // Until the event is set; false should the platform fail the wait.
    bool wait() const noexcept { return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0; }
    void reset() noexcept {
        if (HANDLE h = std::exchange(handle_, nullptr)) CloseHandle(h);
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace qel
