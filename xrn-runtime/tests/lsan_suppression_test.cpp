// The sanitized test runs read the runtime's LeakSanitizer suppressions: a
// leak under a frame of the name of glibc's resolver (the one the
// suppression file lists) must not fail the run, as the real resolver's
// few bytes after a failed look-up must not. In a build without sanitizers
// there is nothing to check and the test simply passes.
#include <gtest/gtest.h>

#include <cstdlib>

// Named like the resolver's frame on purpose; it leaks what it allocates.
extern "C" __attribute__((noinline)) void* __GI___res_context_send(std::size_t bytes) {
    void* block = std::malloc(bytes);
    static_cast<char*>(block)[0] = 1;
    return block;
}

namespace {

void* volatile last_block = nullptr;

TEST(LsanSuppressions, TheResolversLeakDoesNotFailASanitizedRun) {
    for (int i = 0; i < 4; ++i) last_block = __GI___res_context_send(64);
    last_block = nullptr;
    SUCCEED();
}

}  // namespace
