// One small holder per kind of platform resource: a COM reference, a block of COM task
// memory, an array of task-memory strings, a PROPVARIANT, a block of the library's own heap, a
// wide text file, the exclusive hold of a lock, an event. Each is the one holder template
// (unique_handle.h) with a traits type for its resource, plus what that resource has beyond
// its handle: move only (a moved-from holder holds nothing), filled through put() (or its own
// allocate or open), given back early with reset(), released in its destructor, so every
// return of an operation is covered and its order of release is the reverse of its
// declarations.
#pragma once

#include <cstdint>
#include <utility>

#include "qel_platform.h"
#include "unique_handle.h"
#include "variant_bits.h"

namespace qel {

template <typename T>
struct ComTraits : PointerTraits<T> {
    static void close(T* p) noexcept { p->Release(); }
};

template <typename T>
class ComPtr : public UniqueHandle<ComTraits<T>> {
public:
    T* operator->() const noexcept { return this->handle_; }
    void** put_void() noexcept { return reinterpret_cast<void**>(this->put()); }

    // Takes over a reference someone else counted (a callee that is handed one), releasing what
    // was held; detach gives the held reference away uncounted.
    void attach(T* p) noexcept {
        this->reset();
        this->handle_ = p;
    }
    T* detach() noexcept { return this->release(); }

    // A second counted reference to the same object, for a callee that takes one over.
    T* copy() const noexcept {
        if (this->handle_) this->handle_->AddRef();
        return this->handle_;
    }
};

template <typename T>
struct TaskMemTraits : PointerTraits<T> {
    static void close(T* p) noexcept { CoTaskMemFree(p); }
};

// A block of COM task memory (strings and arrays the service hands out, or that the library
// hands to the service).
template <typename T>
class TaskMem : public UniqueHandle<TaskMemTraits<T>> {
public:
    using UniqueHandle<TaskMemTraits<T>>::UniqueHandle;

    // Hands the block to CoTaskMemFree now, also when there is none (the allocator takes null):
    // for an operation whose order of calls includes that free on every outcome.
    void free() noexcept { CoTaskMemFree(this->release()); }
};

namespace detail {

inline void FreeHeap(void* p) noexcept { HeapFree(GetProcessHeap(), 0, p); }

// `count` elements of `size` bytes from the process heap; null when it refuses, when there are
// none, or when the byte count would overflow.
inline void* AllocateHeap(size_t count, size_t size, DWORD flags) noexcept {
    if (count == 0 || count > static_cast<size_t>(-1) / size) return nullptr;
    return HeapAlloc(GetProcessHeap(), flags, count * size);
}

// HEAP_ZERO_MEMORY: zero-filled by the heap, so that a large block whose size a device chose
// is not touched page by page.
constexpr DWORD kHeapZeroed = 0x00000008;

}  // namespace detail

template <typename T>
struct HeapTraits : PointerTraits<T> {
    static void close(T* p) noexcept { detail::FreeHeap(p); }
};

// A block of the library's own memory from the process heap. Allocation never throws:
// a refusal leaves the holder empty.
template <typename T>
class HeapBlock : public UniqueHandle<HeapTraits<T>> {
public:
    // Returns false when the heap refuses or the byte count would overflow.
    bool allocate(size_t count) noexcept { return allocateWith(count, 0); }
    // The same, zero-filled.
    bool allocateZeroed(size_t count) noexcept { return allocateWith(count, detail::kHeapZeroed); }
    T& operator[](size_t i) const noexcept { return this->handle_[i]; }

private:
    bool allocateWith(size_t count, DWORD flags) noexcept {
        this->reset();
        this->handle_ = static_cast<T*>(detail::AllocateHeap(count, sizeof(T), flags));
        return this->handle_ != nullptr;
    }
};

// An array that the service fills with strings in COM task memory (the device IDs): the array
// from the library's heap, zero-filled, so that a slot the service leaves alone stays null. The
// strings of the first slots, as many as own() is told the service handed out, go back to the
// task allocator in slot order, and then the array to the heap.
struct TaskMemStringsTraits {
    struct Handle {
        WCHAR** slots;
        size_t size;
        size_t owned;
    };
    static constexpr Handle empty() noexcept { return {nullptr, 0, 0}; }
    static constexpr bool holds(const Handle& handle) noexcept { return handle.slots != nullptr; }
    static Handle take(Handle& handle) noexcept { return std::exchange(handle, empty()); }
    static void close(Handle handle) noexcept {
        for (size_t i = 0; i < handle.owned; ++i) TaskMem<WCHAR>(std::exchange(handle.slots[i], nullptr)).reset();
        detail::FreeHeap(handle.slots);
    }
};

class TaskMemStrings : public UniqueHandle<TaskMemStringsTraits> {
public:
    // `count` null slots; false, and nothing held, when the heap refuses.
    bool allocate(size_t count) noexcept {
        reset();
        WCHAR** slots = static_cast<WCHAR**>(detail::AllocateHeap(count, sizeof(WCHAR*), detail::kHeapZeroed));
        if (!slots) return false;
        handle_ = {slots, count, 0};
        return true;
    }
    WCHAR** get() const noexcept { return handle_.slots; }
    WCHAR* operator[](size_t i) const noexcept { return handle_.slots[i]; }
    size_t size() const noexcept { return handle_.size; }
    // The strings of the first `count` slots (never more than the array) are the holder's.
    void own(size_t count) noexcept { handle_.owned = count < handle_.size ? count : handle_.size; }
};

struct PropVariantTraits {
    using Handle = PROPVARIANT;
    static Handle empty() noexcept { return EmptyVariant(); }
    static bool holds(const Handle& value) noexcept { return value.vt != VT_EMPTY; }
    // The value moves bit for bit, as the platform moves variants; the source is left empty.
    static Handle take(Handle& value) noexcept {
        Handle taken;
        MoveVariantBits(taken, value);
        return taken;
    }
    // Clears what the variant owns.
    static void close(Handle value) noexcept { PropVariantClear(&value); }
};

class UniquePropVariant : public UniqueHandle<PropVariantTraits> {
public:
    PROPVARIANT* get() noexcept { return &handle_; }
    const PROPVARIANT* get() const noexcept { return &handle_; }
    PROPVARIANT* operator->() noexcept { return &handle_; }
    bool holds_value() const noexcept { return PropVariantTraits::holds(handle_); }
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

struct FileTraits : PointerTraits<platform::FILE> {
    static void close(platform::FILE* f) noexcept {
        platform::fflush(f);
        platform::fclose(f);
    }
};

// A file of the C runtime's wide text output. close() flushes and closes it looking at both
// answers; reset() (also the destructor) does the same without looking. Either way the file is
// released, also when the flush or the close fails.
class UniqueFile : public UniqueHandle<FileTraits> {
public:
    bool open(const WCHAR* path, const WCHAR* mode) noexcept {
        reset();
        handle_ = platform::_wfopen(path, mode);
        return handle_ != nullptr;
    }

    // One formatted print; false, and the failure noted, when the runtime refuses it.
    template <typename... Args>
    bool print(FileFailure& failure, const WCHAR* format, Args... args) noexcept {
        platform::ClearErrno();
        if (platform::fwprintf(handle_, format, args...) >= 0) return true;
        failure.note(FileFailure::Print);
        return false;
    }
    // Flush, then close; a failure of either is noted.
    void close(FileFailure& failure) noexcept {
        platform::FILE* f = release();
        if (!f) return;
        platform::ClearErrno();
        if (platform::fflush(f) != 0) failure.note(FileFailure::Flush);
        platform::ClearErrno();
        if (platform::fclose(f) != 0) failure.note(FileFailure::Close);
    }
};

struct LockTraits : PointerTraits<SRWLOCK> {
    static void close(SRWLOCK* lock) noexcept { ReleaseSRWLockExclusive(lock); }
};

// The exclusive hold of a slim reader/writer lock, from construction to destruction. The
// plain form waits until the lock is free; the IfFree form takes it only if it is free at once
// and otherwise holds nothing (owns() tells); the hold is not given away early.
class ExclusiveLock : private UniqueHandle<LockTraits> {
public:
    struct IfFree {};
    explicit ExclusiveLock(SRWLOCK& lock) noexcept : UniqueHandle(&lock) { AcquireSRWLockExclusive(&lock); }
    ExclusiveLock(SRWLOCK& lock, IfFree) noexcept
        : UniqueHandle(TryAcquireSRWLockExclusive(&lock) ? &lock : nullptr) {}

    bool owns() const noexcept { return handle_ != nullptr; }
};

struct EventTraits : PointerTraits<void> {
    static void close(HANDLE event) noexcept { CloseHandle(event); }
};

// An auto-reset event: each SetEvent lets one wait through. Closed by its destructor or reset().
class UniqueEvent : public UniqueHandle<EventTraits> {
public:
    // False when the platform makes none.
    bool create() noexcept {
        reset();
        handle_ = CreateEventW(nullptr, /*manualReset*/ 0, /*initialState*/ 0, nullptr);
        return handle_ != nullptr;
    }
    void set() const noexcept { SetEvent(handle_); }
    // Until the event is set; false should the platform fail the wait.
    bool wait() const noexcept { return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0; }
};

}  // namespace qel
