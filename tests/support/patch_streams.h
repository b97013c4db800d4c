// Sources and sinks for the appliers' tests: the old file read a few bytes at a
// time, and the new file gathered into a string through small rooms, so that
// every read and write straddles the edges of the views.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "patch/patch.h"

namespace sp::test {

// The old file read a few bytes at a time.
class DribbleFile : public OldFileSource {
  public:
    DribbleFile(const std::string& data, int64_t step) : data_(data), step_(step) {}
    int64_t View(int64_t position, int64_t max, const uint8_t** data) override {
        *data = reinterpret_cast<const uint8_t*>(data_.data()) + position;
        return std::min({max, step_, static_cast<int64_t>(data_.size()) - position});
    }

  private:
    const std::string& data_;
    int64_t step_;
};

// A block of the patch read a few bytes at a time.
class DribbleBlock : public PatchBlockSource {
  public:
    DribbleBlock(const uint8_t* data, int64_t step) : data_(data), step_(step) {}
    int64_t Next(int64_t max, const uint8_t** data) override {
        const int64_t n = std::min(max, step_);
        *data = data_;
        data_ += n;
        return n;
    }

  private:
    const uint8_t* data_;
    int64_t step_;
};

// The new file, gathered through rooms of 7 bytes.
class StringSink : public NewFileSink {
  public:
    uint8_t* Room(int64_t* size) override {
        *size = sizeof(room_);
        return room_;
    }
    bool Fill(int64_t count) override {
        out.append(reinterpret_cast<char*>(room_), static_cast<size_t>(count));
        return true;
    }
    std::string out;

  private:
    uint8_t room_[7];
};

}  // namespace sp::test
