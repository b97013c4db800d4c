// The sources and the sink of a patch when the old file, the patch's blocks and
// the output all lie in memory: what the whole-buffer appliers of both patch
// kinds hand to the streaming one. No bounds are checked here: the applier asks
// only for what the header's sizes, checked before, allow.
#pragma once

#include <cstdint>

#include "patch/patch.h"

namespace sp {

// One block of the patch, read from its start.
class MemoryBlock : public PatchBlockSource {
  public:
    explicit MemoryBlock(const uint8_t* data) : data_(data) {}
    int64_t Next(int64_t max, const uint8_t** data) override {
        *data = data_;
        data_ += max;
        return max;
    }

  private:
    const uint8_t* data_;
};

// The old file, whole.
class MemoryOldFile : public OldFileSource {
  public:
    explicit MemoryOldFile(const uint8_t* data) : data_(data) {}
    int64_t View(int64_t position, int64_t max, const uint8_t** data) override {
        *data = data_ + position;
        return max;
    }

  private:
    const uint8_t* data_;
};

// The new file's buffer of `size` bytes, taken as one room. A large one is
// written once and read later, so the applier writes it past the caches.
class MemoryOutput : public NewFileSink {
  public:
    static constexpr int64_t kStreamingThreshold = int64_t{16} << 20;

    MemoryOutput(uint8_t* output, int64_t size) : output_(output), size_(size) {}
    uint8_t* Room(int64_t* size) override {
        *size = size_;
        return output_;
    }
    bool Fill(int64_t) override { return true; }
    bool WritesPastCaches() const override { return size_ >= kStreamingThreshold; }

  private:
    uint8_t* output_;
    int64_t size_;
};

}  // namespace sp
