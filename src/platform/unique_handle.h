// The one move-only holder. A traits type per kind of resource says what the handle is, which
// value means "nothing held", how the handle is taken out of a holder, and how what it holds is
// given back; everything else (moves, put, release, reset, the destructor) is written here once.
//
//     struct Traits {
//         using Handle = ...;
//         static Handle empty() noexcept;         // the value of an empty holder
//         static bool holds(Handle) noexcept;     // whether a handle is something to give back
//         static Handle take(Handle&) noexcept;   // the handle, leaving empty() in its place
//         static void close(Handle) noexcept;     // gives back what a holding handle holds
//     };
//
// A holder of a resource with more to it than the handle (a COM reference's AddRef, a heap
// block's allocation) derives from UniqueHandle and adds only that.
#pragma once

#include <utility>

namespace qel {

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // A moved-from holder holds nothing.
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(Traits::take(other.handle_)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = Traits::take(other.handle_);
        }
        return *this;
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::holds(handle_); }

    // Gives back what is held and hands out the slot for an out parameter.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }
    // Gives the handle away; the holder is empty.
    Handle release() noexcept { return Traits::take(handle_); }
    // Gives back what is held, if anything; the holder is empty.
    void reset() noexcept {
        Handle handle = Traits::take(handle_);
        if (Traits::holds(handle)) Traits::close(handle);
    }

protected:
    Handle handle_ = Traits::empty();
};

// The handling of a pointer handle, empty when null: a resource's traits derive from it and
// add only close().
template <typename T>
struct PointerTraits {
    using Handle = T*;
    static constexpr Handle empty() noexcept { return nullptr; }
    static constexpr bool holds(Handle handle) noexcept { return handle != nullptr; }
    static Handle take(Handle& handle) noexcept { return std::exchange(handle, nullptr); }
};

}  // namespace qel
