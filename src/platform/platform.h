// The operating-system layer: every service of the system that the rest of the
// program needs goes through the plain functions of this header. There are two
// implementations, win32/ (the Win32 A-functions) and posix/ (our mappings onto
// POSIX); CMake compiles one of them. Nothing outside src/platform includes
// <windows.h> or a POSIX header, except the Win32 wizard.
//
// Paths are 8-bit strings in the system's code page (ANSI on Windows, bytes on
// POSIX). Sizes are 32-bit where the update engine's design says so.
#pragma once

#include <cstdint>
#include <string>

namespace sp::platform {

// The path separator of this system: '\\' on Windows, '/' on POSIX.
extern const char kSeparator;

// An open file handle. Moves, never copies; closes itself when destroyed.
class File {
public:
    File() = default;
    explicit File(intptr_t native) : native_(native) {}
    ~File() { Close(); }
    File(File&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return native_ != kInvalid; }
    intptr_t native() const { return native_; }
    void Close();

private:
    static constexpr intptr_t kInvalid = -1;  // also INVALID_HANDLE_VALUE
    intptr_t native_ = kInvalid;
};

// Opens an existing file for reading. Others may read it meanwhile but not write
// it; on Windows the open fails while another process has the file open for
// writing. Returns a closed File on any failure (missing file, a folder, access).
File OpenForReading(const std::string& path);

// Creates the file for writing, replacing any content; others may read it.
// Returns a closed File on failure.
File CreateForWriting(const std::string& path);

// The file's size in bytes, low 32 bits. False when the size cannot be taken.
bool FileSize32(const File& file, uint32_t* size);

// Moves the file position to `offset` bytes from the start. False on failure.
bool SeekFile(const File& file, uint32_t offset);

// Reads up to `count` bytes at the file position. Returns the number read,
// 0 at the end of the file, or -1 on an error.
int64_t ReadFileSome(const File& file, void* buffer, uint32_t count);

// Writes up to `count` bytes at the file position. Returns the number written
// (which may be short), or -1 on an error.
int64_t WriteFileSome(const File& file, const void* buffer, uint32_t count);

// Reads a whole file into `out`. False (and `out` unspecified) on any failure,
// including a file of 2 GiB or more.
bool ReadWholeFile(const std::string& path, std::string* out);

// Writes `data` as the whole content of `path`, replacing it. False on failure;
// a failed write may leave a partial file, which the caller removes.
bool WriteWholeFile(const std::string& path, const std::string& data);

// True when a file (not a folder) exists at `path`.
bool FileExists(const std::string& path);

// True when a folder (not a file) exists at `path`.
bool FolderExists(const std::string& path);

// Deletes a file. False on failure.
bool RemoveFile(const std::string& path);

// Renames a file, replacing any file at `to`. False on failure.
bool RenameFile(const std::string& from, const std::string& to);

}  // namespace sp::platform
