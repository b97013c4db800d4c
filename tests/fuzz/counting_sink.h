// The new file of the fuzz targets' appliers: counted, never kept, so that a
// large NewSize costs only time.
#pragma once

#include <cstdint>

#include "patch/patch.h"

namespace sp::fuzz {

class CountingSink : public NewFileSink {
  public:
    uint8_t* Room(int64_t* size) override {
        *size = sizeof(room_);
        return room_;
    }
    bool Fill(int64_t count) override {
        made += count;
        return true;
    }
    int64_t made = 0;

  private:
    uint8_t room_[4096];
};

}  // namespace sp::fuzz
