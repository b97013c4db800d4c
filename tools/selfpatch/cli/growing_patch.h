// A patch that one thread decodes while another already applies it: its bytes,
// which fill front to back, and the blocks of it read as they come. The reading
// side waits for bytes not there yet; once the decoding has ended (whole or not),
// bytes that never came are refused, never waited for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "patch/patch.h"

namespace sp::vendor {

class GrowingPatch {
  public:
    // The decoding side: the patch is `size` bytes at `data` (which stay valid
    // and are filled front to back), none of them there yet.
    void Begin(const uint8_t* data, size_t size);
    // Or: the patch is `size` bytes at `data`, all there from the start.
    void BeginWhole(const uint8_t* data, size_t size);
    // The decoding side: the first `count` bytes are there (counts only grow).
    void Grew(size_t count);
    // The decoding side: no more bytes come (also when Begin never came).
    void End();

    // The reading side: waits until the first `count` bytes are there, or all of
    // a shorter patch. False when the decoding ended before.
    bool WaitFor(size_t count);
    // The reading side, once bytes came: whether they come in steps (Begin).
    bool InSteps();
    // The reading side: waits until more than `count` bytes are there and
    // returns how many are; `count` or less once no more come.
    size_t WaitPast(size_t count);
    // The reading side tells the decoding one that no more bytes are wanted.
    void Abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

    // Valid once WaitFor or WaitPast returned bytes.
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    void Start(const uint8_t* data, size_t size, size_t there, bool in_steps);

    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t there_ = 0;
    bool begun_ = false;
    bool in_steps_ = false;
    bool ended_ = false;
    std::atomic<bool> abandoned_{false};
};

// One block of the patch, `size` bytes from `start`, read as it is decoded.
class GrowingBlock : public PatchBlockSource {
  public:
    GrowingBlock(GrowingPatch* patch, size_t start) : patch_(patch), at_(start) {}
    int64_t Next(int64_t max, const uint8_t** data) override;

  private:
    GrowingPatch* patch_;
    size_t at_;
};

}  // namespace sp::vendor
