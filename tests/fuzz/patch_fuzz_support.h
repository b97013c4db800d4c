// What the patch appliers' fuzz targets share: the new file counted, never
// kept (so that a large NewSize costs only time), and a small old program of
// each format.
#pragma once

#include <cstdint>
#include <string>

#include "patch/patch.h"
#include "support/exe_fixture.h"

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

// A small program of `format` (1 to 4, as a transform names them); ELF x86-64
// for any other number.
inline const std::string& SmallProgram(uint32_t format) {
    static const std::string programs[] = {
        test::MakeElf(test::ChainProgram(8)).file,
        test::MakeProgram(test::ChainProgram(8), ExeFormat::kElfX86).file,
        test::MakeProgram(test::ChainProgram(8), ExeFormat::kPeX86).file,
        test::MakeProgram(test::ChainProgram(8), ExeFormat::kPeX64).file,
    };
    return programs[format >= 1 && format <= kExeLastFormat ? format - 1 : 0];
}

}  // namespace sp::fuzz
