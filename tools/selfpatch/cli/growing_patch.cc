/*
 * Lets a decoding thread and a reading thread share one patch buffer under one mutex and condition
 * variable. Start, Grew and End change how far the bytes reach or whether decoding has ended, and
 * wake every waiter; WaitFor and WaitPast block until enough bytes are there or decoding ends.
 * GrowingBlock reads one block by waiting for bytes past its position and moving ahead by what it
 * hands out.
 */
#include "cli/growing_patch.h"

#include <algorithm>

namespace sp::vendor {

void GrowingPatch::Begin(const uint8_t* data, size_t size) {
    Start(data, size, 0, true);
}

void GrowingPatch::BeginWhole(const uint8_t* data, size_t size) {
    Start(data, size, size, false);
}

void GrowingPatch::Start(const uint8_t* data, size_t size, size_t there, bool in_steps) {
    const std::lock_guard<std::mutex> lock(mutex_);
    data_ = data;
    size_ = size;
    there_ = there;
    begun_ = true;
    in_steps_ = in_steps;
    changed_.notify_all();
}

void GrowingPatch::Grew(size_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Clamped to the patch size, so a count past the end means the whole patch.
    there_ = std::min(count, size_);
    changed_.notify_all();
}

void GrowingPatch::End() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool GrowingPatch::WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A patch shorter than `count` is enough once it is all there: with count 100 and size 60,
    // this waits for 60 bytes.
    changed_.wait(lock, [&] { return ended_ || (begun_ && there_ >= std::min(count, size_)); });
    return begun_ && there_ >= std::min(count, size_);
}

bool GrowingPatch::InSteps() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return in_steps_;
}

size_t GrowingPatch::WaitPast(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || there_ > count; });
    return there_;
}

int64_t GrowingBlock::Next(int64_t max, const uint8_t** data) {
    const size_t there = patch_->WaitPast(at_);
    // Decoding ended with no bytes past this block's position: -1 tells the applier the block
    // failed.
    if (there <= at_) return -1;
    const auto n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(max), there - at_));
    *data = patch_->data() + at_;
    at_ += n;
    return static_cast<int64_t>(n);
}

}  // namespace sp::vendor
