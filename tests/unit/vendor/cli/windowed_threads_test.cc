// `apply` rebuilds a windowed patch's chunks on several threads: the sink still
// gets the new file front to back, whatever the number of threads and however
// its rooms lie, and a damaged patch is refused as the one-thread applier
// refuses it, with nothing of the damaged chunk or after it handed on.
#include "cli/windowed_threads.h"

#include <gtest/gtest.h>

#include <string>

#include "support/patch_streams.h"
#include "support/windowed_fixture.h"

namespace sp::vendor {
namespace {

const uint8_t* BytesOf(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A sink whose rooms are the applier's own buffer, 1000 bytes at a time, as
// `apply`'s are; it takes no more once `limit` bytes are in.
class InPlaceSink : public NewFileSink {
  public:
    InPlaceSink(const uint8_t* out, int64_t limit) : out_(out), limit_(limit) {}
    uint8_t* Room(int64_t* size) override {
        *size = 1000;
        return const_cast<uint8_t*>(out_) + filled;
    }
    bool Fill(int64_t count) override {
        filled += count;
        return filled <= limit_;
    }
    int64_t filled = 0;

  private:
    const uint8_t* out_;
    int64_t limit_;
};

// Room for the new file of every patch of these tests.
std::string Buffer() {
    return std::string(size_t{1} << 17, '\0');
}

PatchOutcome ApplyOn(int threads, const std::string& patch, const std::string& old_file,
                     std::string* out, NewFileSink* sink) {
    return ApplyWindowedPatchOnThreads({BytesOf(patch), patch.size()}, BytesOf(old_file),
                                       static_cast<int32_t>(old_file.size()),
                                       reinterpret_cast<uint8_t*>(out->data()), threads, sink);
}

TEST(WindowedThreadsTest, TheSinkGetsTheNewFileInOrderOnAnyNumberOfThreads) {
    const std::string old_file = test::Noise(60000, 7);
    const std::string far = test::FarVersionOf(old_file);
    const test::ProjectedPrograms programs = test::ProgramsThroughProjection(1024, 4096);
    const struct {
        const char* what;
        std::string old_file, new_file;
        test::WindowedPlan plan;
    } cases[] = {
        {"chunks of 4 KiB", old_file, far, {4096, 20000}},
        {"chunks of 1 byte", old_file.substr(0, 300), far.substr(0, 40), {1, 64}},
        {"one chunk", old_file, far, {1u << 20, 1u << 20}},
        {"an empty new file", old_file, "", {4096, 4096}},
        {"dictionaries from a projection", programs.old_file, programs.new_file, programs.plan},
    };
    for (const auto& c : cases) {
        const std::string patch = test::WindowedPatchFile(c.old_file, c.new_file, c.plan);
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
            std::string out = Buffer();
            test::StringSink copied;
            ASSERT_EQ(ApplyOn(threads, patch, c.old_file, &out, &copied), PatchOutcome::kApplied);
            EXPECT_TRUE(copied.out == c.new_file);
            InPlaceSink in_place(BytesOf(out), INT64_MAX);
            ASSERT_EQ(ApplyOn(threads, patch, c.old_file, &out, &in_place), PatchOutcome::kApplied);
            EXPECT_EQ(in_place.filled, static_cast<int64_t>(c.new_file.size()));
            EXPECT_TRUE(out.compare(0, c.new_file.size(), c.new_file) == 0);
        }
    }
}

TEST(WindowedThreadsTest, ADamagedPatchOrASinkThatStopsEndsTheRun) {
    const std::string old_file = test::Noise(30000, 11);
    const std::string new_file = test::FarVersionOf(old_file);
    const test::WindowedPlan plan{8192, 10000};
    for (const test::WindowedDamage& c : test::WindowedDamages(old_file, new_file, plan)) {
        std::string out = Buffer();
        test::StringSink sink;
        EXPECT_EQ(ApplyOn(2, c.patch, c.old_file, &out, &sink), PatchOutcome::kRejected) << c.what;
    }

    const std::string good = test::WindowedPatchFile(old_file, new_file, plan);
    // The last chunk's stream damaged: the chunks before it are handed on,
    // nothing of it.
    std::string damaged = good;
    damaged[damaged.size() - 40] = static_cast<char>(damaged[damaged.size() - 40] ^ 0x55);
    const int64_t before_last =
        (static_cast<int64_t>(new_file.size()) - 1) / plan.chunk * plan.chunk;
    for (const int threads : {1, 2, 8}) {
        std::string out = Buffer();
        test::StringSink sink;
        EXPECT_EQ(ApplyOn(threads, damaged, old_file, &out, &sink), PatchOutcome::kRejected);
        EXPECT_LE(static_cast<int64_t>(sink.out.size()), before_last) << threads;
        EXPECT_TRUE(new_file.compare(0, sink.out.size(), sink.out) == 0) << threads;
    }
    // A sink that takes no more stops the run, on every number of threads.
    for (const int threads : {1, 2, 8}) {
        std::string out = Buffer();
        InPlaceSink sink(BytesOf(out), 5000);
        EXPECT_EQ(ApplyOn(threads, good, old_file, &out, &sink), PatchOutcome::kSinkFailed);
    }
}

}  // namespace
}  // namespace sp::vendor
