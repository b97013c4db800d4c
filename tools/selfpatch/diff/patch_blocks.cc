/*
 * Makes the bytes of a triple patch as they are asked for, so that no whole copy of the patch is
 * needed. Each TripleBlock walks the triples and yields one block: the control block's triples
 * written out, the diff block's new-minus-old bytes read through the old side, or the extra
 * block's bytes taken straight from the new file. TriplePatchStream chains a header string and the
 * three blocks into one stream. ReadTriplePatch drains that stream into a string, and ProveTriples
 * hands the three blocks to the applier and checks the SHA-1 of its result. The blocks hold the
 * triples, the old side and the new file by reference, so these must outlive them.
 */
#include "diff/patch_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "diff/digest_sink.h"
#include "digest/crypto_utils.h"

namespace sp::vendor {

int64_t TripleBlock::PartLength() const {
    const Triple& t = triples_[triple_];
    switch (kind_) {
        case PatchBlockKind::kControl:
            return static_cast<int64_t>(kPatchTripleSize);
        case PatchBlockKind::kDiff:
            return t.diff_length;
        case PatchBlockKind::kExtra:
            return t.extra_length;
    }
    return 0;
}

// The new side moves past the diff and extra parts, and the old side moves past the diff and then
// seeks. For example, diff 10, extra 5 and seek -3 from old 0 and new 0 give new 15 and old 7.
void TripleBlock::NextTriple() {
    const Triple& t = triples_[triple_];
    new_pos_ += int64_t{t.diff_length} + t.extra_length;
    old_pos_ += t.diff_length + t.old_seek;
    ++triple_;
    done_ = 0;
}

int64_t TripleBlock::Next(int64_t max, const uint8_t** data) {
    // Also skips parts of length zero, such as an empty extra, so a returned 0 only ever means the
    // end.
    while (triple_ < triples_.size() && done_ == PartLength())
        NextTriple();
    if (triple_ == triples_.size() || max <= 0) return 0;
    const Triple& t = triples_[triple_];
    // The control and diff parts are built in buffer_, so no piece is larger than it.
    const int64_t n = std::min({max, PartLength() - done_, kBuffer});
    switch (kind_) {
        case PatchBlockKind::kControl: {
            // A piece may start in the middle of a triple when `max` is small, so the whole triple
            // is written each time and the bytes from done_ on are copied.
            uint8_t triple[kPatchTripleSize];
            WritePatchInt(t.diff_length, triple);
            WritePatchInt(t.extra_length, triple + kPatchIntSize);
            WritePatchInt(t.old_seek, triple + 2 * kPatchIntSize);
            std::memcpy(buffer_, triple + done_, static_cast<size_t>(n));
            *data = buffer_;
            break;
        }
        case PatchBlockKind::kDiff: {
            // New minus old, byte by byte; old bytes outside the old side count
            // as zeros.
            const uint8_t* fresh = new_file_ + new_pos_ + done_;
            for (int64_t i = 0; i < n;) {
                const int64_t o = old_pos_ + done_ + i;
                // If old_pos_ is -2, the first two bytes fall outside the old side and go out as
                // the new bytes unchanged.
                if (o < 0 || o >= old_size_) {
                    buffer_[i] = fresh[i];
                    ++i;
                    continue;
                }
                const uint8_t* old;
                const int64_t want = std::min(n - i, old_size_ - o);
                // The view may hold fewer bytes than asked for, and the loop goes on with the
                // rest. A count outside [1, want] is taken as a read failure.
                const int64_t got = old_side_.View(o, want, &old);
                if (got <= 0 || got > want) return -1;
                for (int64_t k = 0; k < got; ++k)
                    buffer_[i + k] = static_cast<uint8_t>(fresh[i + k] - old[k]);
                i += got;
            }
            *data = buffer_;
            break;
        }
        case PatchBlockKind::kExtra:
            *data = new_file_ + new_pos_ + t.diff_length + done_;
            break;
    }
    done_ += n;
    return n;
}

TripleBlockSizes BlockSizesOf(const std::vector<Triple>& triples) {
    TripleBlockSizes sizes;
    sizes.control = static_cast<int64_t>(triples.size()) * kPatchTripleSize;
    for (const Triple& t : triples) {
        sizes.diff += t.diff_length;
        sizes.extra += t.extra_length;
    }
    return sizes;
}

std::string TriplePatchHeader(const TripleBlockSizes& sizes, int64_t old_size,
                              std::string_view old_digest, std::string_view new_file) {
    std::string header(kPatchHeaderSize, '\0');
    auto* out = reinterpret_cast<uint8_t*>(&header[0]);
    std::memcpy(out, kPatchMagic, kPatchMagicLength);
    WritePatchInt(sizes.control, out + kPatchControlSizeAt);
    WritePatchInt(sizes.diff, out + kPatchDiffSizeAt);
    WritePatchInt(old_size, out + kPatchOldSizeAt);
    std::memcpy(out + kPatchOldDigestAt, old_digest.data(), kPatchDigestLength);
    WritePatchInt(static_cast<int64_t>(new_file.size()), out + kPatchNewSizeAt);
    // The new file's digest is computed here over the whole new file, while the old one comes in
    // from the caller.
    std::memcpy(out + kPatchNewDigestAt, Sha1Hex(new_file).data(), kPatchDigestLength);
    return header;
}

TriplePatchStream::TriplePatchStream(std::string head, const std::vector<Triple>& triples,
                                     OldFileSource& old_side, int64_t old_size,
                                     std::string_view new_file)
    : head_(std::move(head)),
      sizes_(BlockSizesOf(triples)),
      control_(PatchBlockKind::kControl, triples, old_side, old_size, new_file),
      diff_(PatchBlockKind::kDiff, triples, old_side, old_size, new_file),
      extra_(PatchBlockKind::kExtra, triples, old_side, old_size, new_file) {
    // ReadTriplePatch reads exactly this many bytes.
    size_ = head_.size() + static_cast<uint64_t>(sizes_.control + sizes_.diff + sizes_.extra);
}

int64_t TriplePatchStream::Next(int64_t max, const uint8_t** data) {
    const int64_t lengths[] = {static_cast<int64_t>(head_.size()), sizes_.control, sizes_.diff,
                               sizes_.extra};
    // Moves past finished parts, including empty ones, for example a header-only head or an extra
    // block of size zero.
    while (part_ < 4 && done_ == lengths[part_]) {
        ++part_;
        done_ = 0;
    }
    if (part_ == 4 || max <= 0) return 0;
    const int64_t want = std::min(max, lengths[part_] - done_);
    int64_t n = want;
    if (part_ == 0) {
        *data = reinterpret_cast<const uint8_t*>(head_.data()) + done_;
    } else {
        TripleBlock* blocks[] = {&control_, &diff_, &extra_};
        n = blocks[part_ - 1]->Next(want, data);
        // sizes_ says bytes remain here, so a block that yields nothing is a failure and not the
        // end.
        if (n <= 0) return -1;
    }
    done_ += n;
    return n;
}

bool ReadTriplePatch(TriplePatchStream& stream, std::string* patch, std::string* error) {
    try {
        patch->clear();
        // Lets the emptied buffer go before the larger one is reserved, so that both are not held
        // at once.
        if (patch->capacity() < stream.size()) patch->shrink_to_fit();
        patch->reserve(static_cast<size_t>(stream.size()));
        for (uint64_t left = stream.size(); left > 0;) {
            const uint8_t* data;
            const int64_t n =
                stream.Next(static_cast<int64_t>(std::min<uint64_t>(left, 1 << 20)), &data);
            if (n <= 0) {
                *error = "internal error: the old side of the patch cannot be read";
                return false;
            }
            patch->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
            left -= static_cast<uint64_t>(n);
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the patch";
        return false;
    }
    return true;
}

bool ProveTriples(const std::vector<Triple>& triples, OldFileSource& old_side, int64_t old_size,
                  std::string_view new_file, std::string_view new_digest,
                  const StreamApplier& apply, std::string* error) {
    TripleBlock control(PatchBlockKind::kControl, triples, old_side, old_size, new_file);
    TripleBlock diff(PatchBlockKind::kDiff, triples, old_side, old_size, new_file);
    // These are fresh blocks, each starting from the first triple, and apart from any
    // TriplePatchStream.
    TripleBlock extra(PatchBlockKind::kExtra, triples, old_side, old_size, new_file);
    DigestSink sink(nullptr);
    PatchSources blocks;
    blocks.control = &control;
    blocks.diff = &diff;
    blocks.extra = &extra;
    // The rebuilt file goes only to the sink. Its digest is compared below, so the proof never
    // holds the new file a second time.
    if (apply(blocks, &sink) != PatchOutcome::kApplied) {
        *error =
            "internal error: the generated patch failed its check (the patch is rejected by "
            "the applier)";
        return false;
    }
    if (sink.Digest() != new_digest) {
        *error =
            "internal error: the generated patch failed its check (the rebuilt file does "
            "not have the expected SHA-1)";
        return false;
    }
    return true;
}

}  // namespace sp::vendor
