// What the installer stub takes of the C++ runtime, in its smallest form. The
// stub is built without exceptions: nothing in it catches one, so every throw
// the library could make (an allocation that fails, a string grown past its
// maximum, a failed check) ends the program, as an uncaught exception would.
// Defining these here keeps the library's exception machinery out of the stub:
// its throw helpers, the unwinder, the terminate handler that demangles type
// names, and the thread support behind them. Large buffers never come through
// here unchecked: they are asked for with the non-throwing new
// (platform::TryAllocate), which returns null.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "session/outcome.h"

namespace {

[[noreturn]] void Fail() {
    ExitProcess(sp::ExitCodeFor(sp::ProgramOutcome::kRuntimeFailure));
}

void* Allocate(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    Fail();
}
void* operator new[](std::size_t size) {
    if (void* block = Allocate(size)) return block;
    Fail();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

// The library's headers call these where the standard says "throws".
namespace std {
void __throw_bad_alloc() {
    Fail();
}
void __throw_bad_array_new_length() {
    Fail();
}
void __throw_length_error(const char*) {
    Fail();
}
void __throw_logic_error(const char*) {
    Fail();
}
void __throw_out_of_range(const char*) {
    Fail();
}
void __throw_out_of_range_fmt(const char*, ...) {
    Fail();
}
void __throw_invalid_argument(const char*) {
    Fail();
}
// A failed bounds or state check of the library (_GLIBCXX_ASSERTIONS).
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept {
    Fail();
}
}  // namespace std

// The first use of a function's static. The installer runs its code on one
// thread, so no lock is needed (the library's guards bring its thread support).
// The guard's first byte says "done", as the compiler's inline check reads it.
extern "C" int __cxa_guard_acquire(std::uint64_t* guard) {
    return *reinterpret_cast<unsigned char*>(guard) == 0 ? 1 : 0;
}
extern "C" void __cxa_guard_release(std::uint64_t* guard) {
    *reinterpret_cast<unsigned char*>(guard) = 1;
}
extern "C" void __cxa_guard_abort(std::uint64_t*) {}

// A pure virtual function called during construction or destruction.
extern "C" void __cxa_pure_virtual() {
    Fail();
}
