// The parts of the platform layer that are the same on every system: they are
// built only on the primitives of platform.h.
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/failure_record.h"
#include "platform/fault_plan_for_testing.h"

namespace sp::platform {

// The functions of the platform layer that need no system calls of their own. Failures are kept in
// the per-thread record that ThreadFailure gives, and RecordFailure and FailedOnPath return false
// so that a failing call can end with them. Faults() holds one fault plan for the whole process,
// which platform calls consult through TakeFault, AllowChange and TraceFlush. The file helpers
// loop over ReadFileSome and WriteFileSome until the byte count is met or a call makes no
// progress.
const Failure& LastFailure() {
    return ThreadFailure();
}

// Replaces the whole record, so nothing of an earlier failure is left in it.
bool RecordFailure(const char* operation, const std::string& path, FailureCause cause,
                   int system_code) {
    ThreadFailure() = Failure{operation, path, cause, system_code};
    return false;
}

// Keeps the operation, cause and system code that the handle's call recorded and only adds the
// path.
bool FailedOnPath(const std::string& path) {
    ThreadFailure().path = path;
    return false;
}

void ClearLastFailure() {
    ThreadFailure() = Failure();
}

// A function-local static: one plan for all threads, made on first use, with no locking here.
FaultPlan& Faults() {
    static FaultPlan plan;
    return plan;
}

// `skip` is used up only while `fail` is positive. With skip 2 and fail 1, calls 1 and 2 succeed,
// call 3 fails, and later calls succeed. `skip` may be null.
bool TakeFault(int* skip, int* fail) {
    if (*fail <= 0) return false;
    if (skip != nullptr && *skip > 0) {
        --*skip;
        return false;
    }
    --*fail;
    return true;
}

bool AllowChange(const std::string& event) {
    FaultPlan& plan = Faults();
    // Counted before any refusal, so a stopped or locked change still takes a number.
    ++plan.changes;
    if (plan.before_change != nullptr) plan.before_change(plan.changes);
    // The test is `>=`, so once the stop is reached, every later change fails too.
    if (plan.stop_at_change > 0 && plan.changes >= plan.stop_at_change) {
        if (plan.exit_at_stop) std::_Exit(kStoppedExitCode);
        return false;
    }
    // Matches only when `locked` is the last word of the event: the path alone, or the TO of a
    // copy or rename. With locked "x", "remove /a/x" does not match, because the byte before "x"
    // is '/' and not a blank.
    const std::string& locked = plan.locked;
    if (!locked.empty() && event.size() > locked.size() &&
        event.compare(event.size() - locked.size(), locked.size(), locked) == 0 &&
        event[event.size() - locked.size() - 1] == ' ')
        return false;
    // Refused changes never reach the trace.
    if (plan.trace != nullptr) plan.trace->push_back(event);
    return true;
}

bool TraceFlush(const std::string& event) {
    // The flush is traced even when `skip_flushes` keeps it from being made.
    if (Faults().trace != nullptr) Faults().trace->push_back(event);
    return !Faults().skip_flushes;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The handle held before the move is closed, not leaked.
        Close();
        native_ = other.native_;
        other.native_ = kInvalid;
    }
    return *this;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

std::unique_ptr<uint8_t[]> TryAllocate(size_t size) {
    const int limit = Faults().fail_allocations_above;
    // A limit of 0 turns the check off.
    if (limit > 0 && size > static_cast<size_t>(limit)) return nullptr;
    // A zero size still gets one byte, so null means only that memory could not be had.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
}

bool ListedFileSize32(const std::string& path, uint32_t* size) {
    uint64_t whole = 0;
    if (!ListedFileSize64(path, &whole)) return false;
    *size = static_cast<uint32_t>(whole);
    return true;
}

uint32_t ReadFileFully(const File& file, void* buffer, uint32_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        const int64_t n = ReadFileSome(file, bytes + done, size - done);
        // Stops at the end of the file (0) and on an error (-1); the caller compares the count it
        // gets back.
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t WriteFileFully(const File& file, const void* buffer, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        const int64_t n = WriteFileSome(file, bytes + done, size - done);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    File file = OpenForReading(path);
    if (!file.IsOpen()) return false;
    uint64_t size = 0;
    if (!FileSize64(file, &size)) return FailedOnPath(path);
    // 0x80000000 is 2 GiB, the first size that cannot be kept in a 31-bit count.
    if (size >= 0x80000000u) return RecordFailure("read", path, FailureCause::kTooLarge, 0);
    const auto size32 = static_cast<uint32_t>(size);
    out->resize(size32);
    // A read that fails has recorded why; a file that ends first has changed.
    for (uint32_t done = 0; done < size32;) {
        const int64_t n = ReadFileSome(file, out->data() + done, size32 - done);
        if (n < 0) return FailedOnPath(path);
        if (n == 0) return RecordFailure("read", path, FailureCause::kChanged, 0);
        done += static_cast<uint32_t>(n);
    }
    // A file that grew after its size was taken is not read whole.
    char extra;
    const int64_t more = ReadFileSome(file, &extra, 1);
    if (more == 0) return true;
    if (more < 0) return FailedOnPath(path);
    return RecordFailure("read", path, FailureCause::kChanged, 0);
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
    // Refused without opening the file and without recording a failure.
    if (data.size() >= 0x80000000u) return false;
    File file = CreateForWriting(path);
    if (!file.IsOpen()) return false;
    const auto size = static_cast<uint32_t>(data.size());
    return WriteFileFully(file, data.data(), size) == size;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::string text_a, text_b;
    // Links are judged by their target text alone; a link against a file is false.
    const bool link_a = ReadLink(a, &text_a), link_b = ReadLink(b, &text_b);
    if (link_a || link_b) return link_a && link_b && text_a == text_b;
    uint64_t size_a = 0, size_b = 0;
    if (GetAttributes(a) != GetAttributes(b) || PermissionBits(a) != PermissionBits(b) ||
        PermissionBits(a) == kInvalidAttributes || !ListedFileSize64(a, &size_a) ||
        !ListedFileSize64(b, &size_b) || size_a != size_b)
        return false;
    File file_a = OpenForReading(a), file_b = OpenForReading(b);
    if (!file_a.IsOpen() || !file_b.IsOpen()) return false;
    constexpr uint32_t kPiece = 1 << 20;
    const auto piece_a = TryAllocate(kPiece), piece_b = TryAllocate(kPiece);
    if (piece_a == nullptr || piece_b == nullptr) return false;
    // Compares in 1 MiB pieces: a file of 2.5 MiB takes pieces of 1, 1 and 0.5 MiB.
    for (uint64_t done = 0; done < size_a;) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPiece, size_a - done));
        if (ReadFileFully(file_a, piece_a.get(), want) != want ||
            ReadFileFully(file_b, piece_b.get(), want) != want ||
            std::memcmp(piece_a.get(), piece_b.get(), want) != 0)
            return false;
        done += want;
    }
    return true;
}

}  // namespace sp::platform
