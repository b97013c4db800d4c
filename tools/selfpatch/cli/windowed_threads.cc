#include "cli/windowed_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "patch/windowed_patch.h"

namespace sp::vendor {
namespace {

// The chunks' states, shared by the workers and the thread that feeds the sink.
struct Chunks {
    std::vector<WindowedChunk> list;
    std::vector<PatchOutcome> outcomes;  // kApplied once rebuilt
    std::vector<bool> done;
    size_t next = 0;       // the next chunk a worker takes
    bool stopped = false;  // a chunk failed, or the sink took no more
    std::mutex mutex;
    std::condition_variable changed;
};

void Work(const WindowedHeader& header, const uint8_t* chunk_bytes, const WindowedOldFile& old_file,
          uint8_t* out, Chunks* chunks) {
    WindowedOldFile::Reader reader(old_file);
    const lzma::DecoderHandle decoder = CreateWindowedDecoder(header);
    for (;;) {
        size_t index;
        {
            const std::lock_guard<std::mutex> lock(chunks->mutex);
            if (chunks->stopped || chunks->next == chunks->list.size()) return;
            index = chunks->next++;
        }
        const WindowedChunk& chunk = chunks->list[index];
        PatchOutcome outcome = PatchOutcome::kRejected;  // no memory for a decoder
        if (decoder && reader.source() != nullptr)
            outcome = ApplyWindowedChunk(header, chunk_bytes, chunk, *reader.source(),
                                         old_file.size(), *decoder, out + chunk.new_at);
        const std::lock_guard<std::mutex> lock(chunks->mutex);
        chunks->outcomes[index] = outcome;
        chunks->done[index] = true;
        if (outcome != PatchOutcome::kApplied) chunks->stopped = true;
        chunks->changed.notify_all();
    }
}

// Gives the sink `count` bytes of `out` from `at` on.
bool Feed(NewFileSink* sink, const uint8_t* out, int64_t at, int64_t count) {
    for (int64_t end = at + count; at < end;) {
        int64_t size = 0;
        uint8_t* room = sink->Room(&size);
        if (room == nullptr || size <= 0) return false;
        size = std::min(size, end - at);
        if (room != out + at) std::memcpy(room, out + at, static_cast<size_t>(size));
        if (!sink->Fill(size)) return false;
        at += size;
    }
    return true;
}

}  // namespace

PatchOutcome ApplyWindowedPatchOnThreads(PatchBytes patch, const uint8_t* old_data,
                                         int32_t old_size, uint8_t* out, int threads,
                                         NewFileSink* sink) {
    WindowedHeader header;
    WindowedOldFile old_file;
    const PatchOutcome prepared = old_file.Prepare(patch, old_data, old_size, &header);
    if (prepared != PatchOutcome::kApplied) return prepared;
    const uint64_t at = WindowedChunksAt(header);
    const uint8_t* chunk_bytes = patch.data + at;
    Chunks chunks;
    const auto add = [](const WindowedChunk& chunk, void* list) {
        static_cast<std::vector<WindowedChunk>*>(list)->push_back(chunk);
        return true;
    };
    try {
        const PatchOutcome listed =
            ListWindowedChunks(header, chunk_bytes, patch.size - at, add, &chunks.list);
        if (listed != PatchOutcome::kApplied) return listed;
        chunks.outcomes.assign(chunks.list.size(), PatchOutcome::kApplied);
        chunks.done.assign(chunks.list.size(), false);
    } catch (const std::bad_alloc&) {
        return PatchOutcome::kRejected;
    }

    std::vector<std::thread> workers;
    const size_t wanted = std::min<size_t>(std::max(threads, 1), chunks.list.size());
    for (size_t i = 0; i < wanted; ++i) {
        try {
            workers.emplace_back(Work, std::cref(header), chunk_bytes, std::cref(old_file), out,
                                 &chunks);
        } catch (const std::exception&) {  // no thread, or no memory for one
            break;
        }
    }
    // With no worker at all, this thread does the work.
    if (workers.empty()) Work(header, chunk_bytes, old_file, out, &chunks);

    // The sink takes the chunks in order, each once it is rebuilt. After a
    // failure the workers take no more chunks; the ones taken are finished.
    PatchOutcome outcome = PatchOutcome::kApplied;
    for (size_t i = 0; i < chunks.list.size(); ++i) {
        {
            std::unique_lock<std::mutex> lock(chunks.mutex);
            chunks.changed.wait(
                lock, [&] { return chunks.done[i] || (chunks.stopped && chunks.next <= i); });
            if (!chunks.done[i]) break;
            outcome = chunks.outcomes[i];
        }
        if (outcome != PatchOutcome::kApplied) break;
        if (!Feed(sink, out, chunks.list[i].new_at, chunks.list[i].size)) {
            outcome = PatchOutcome::kSinkFailed;
            const std::lock_guard<std::mutex> lock(chunks.mutex);
            chunks.stopped = true;
            break;
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    if (outcome != PatchOutcome::kApplied) return outcome;
    for (size_t i = 0; i < chunks.list.size(); ++i)
        if (chunks.outcomes[i] != PatchOutcome::kApplied) return chunks.outcomes[i];
    return PatchOutcome::kApplied;
}

}  // namespace sp::vendor
