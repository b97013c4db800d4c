// Owning wrappers for the Win32 handles of the wizard window. Each knows its own
// "no handle" value (null for all of these) and how its handle is released, so
// an early return never leaks one.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <utility>

namespace sp::win32 {

// An owned handle of type H, released by Releaser::Free(H) unless null. Moves,
// never copies.
template <typename H, typename Releaser>
class Owned {
  public:
    Owned() = default;
    explicit Owned(H handle) : handle_(handle) {}
    ~Owned() { Reset(); }
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, H())) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, H());
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != H(); }
    // Gives up ownership without releasing (the handle went away by itself).
    H Release() { return std::exchange(handle_, H()); }
    void Reset(H handle = H()) {
        if (handle_ != H()) Releaser::Free(handle_);
        handle_ = handle;
    }

  private:
    H handle_ = H();
};

struct GdiObjectRelease {
    static void Free(HGDIOBJ object) { DeleteObject(object); }
};
struct WindowRelease {
    static void Free(HWND window) { DestroyWindow(window); }
};
struct ModuleRelease {
    static void Free(HMODULE module) { FreeLibrary(module); }
};
struct MemoryDcRelease {
    static void Free(HDC dc) { DeleteDC(dc); }
};
struct ShellItemRelease {
    static void Free(void* item) { CoTaskMemFree(item); }
};

using UniqueFont = Owned<HFONT, GdiObjectRelease>;
using UniqueBrush = Owned<HBRUSH, GdiObjectRelease>;
using UniqueBitmap = Owned<HBITMAP, GdiObjectRelease>;
// A top-level window; child windows go with their parent.
using UniqueWindow = Owned<HWND, WindowRelease>;
using UniqueModule = Owned<HMODULE, ModuleRelease>;
using UniqueMemoryDc = Owned<HDC, MemoryDcRelease>;
// Memory that the shell hands out (an item identifier list).
using UniqueShellMemory = Owned<void*, ShellItemRelease>;

// Selects a GDI object into a device context for the lifetime of the guard and
// puts the previous one back afterwards.
class SelectedObject {
  public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A window's device context for painting: BeginPaint ... EndPaint.
class PaintScope {
  public:
    explicit PaintScope(HWND window) : window_(window) { dc_ = BeginPaint(window, &paint_); }
    ~PaintScope() { EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    HDC dc() const { return dc_; }

  private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

// A window's client-area device context: GetDC ... ReleaseDC.
class ClientDc {
  public:
    explicit ClientDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~ClientDc() {
        if (dc_ != nullptr) ReleaseDC(window_, dc_);
    }
    ClientDc(const ClientDc&) = delete;
    ClientDc& operator=(const ClientDc&) = delete;

    HDC get() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// COM for this thread (the folder chooser needs it), undone when the guard goes.
class ComScope {
  public:
    ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (ok_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool ok_;
};

}  // namespace sp::win32
