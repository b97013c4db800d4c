// Where the differ's checks rebuild a new file: each piece is digested (SHA-1)
// as the applier makes it, and kept only when the caller asks for the file.
#pragma once

#include <cstdint>
#include <string>

#include "digest/crypto_utils.h"
#include "patch/patch.h"

namespace sp::vendor {

class DigestSink : public NewFileSink {
  public:
    // `keep`, when not null, receives the rebuilt file.
    explicit DigestSink(std::string* keep) : keep_(keep) {
        DigestInit(&digest_, DigestAlgorithm::kSha1);
    }
    uint8_t* Room(int64_t* size) override {
        *size = sizeof(piece_);
        return piece_;
    }
    bool Fill(int64_t count) override {
        DigestUpdate(&digest_, piece_, static_cast<uint32_t>(count));
        if (keep_ != nullptr)
            keep_->append(reinterpret_cast<char*>(piece_), static_cast<size_t>(count));
        return true;
    }
    // The SHA-1 of what was filled, in hexadecimal; once.
    std::string Digest() {
        std::string text;
        DigestFinal(&digest_, &text);
        return text;
    }

  private:
    std::string* keep_;
    DigestContext digest_;
    uint8_t piece_[1 << 16];
};

}  // namespace sp::vendor
