// The built extractors themselves: none may hold a signature, or a
// self-extracting program would find its archive inside its own code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/archive_bytes.h"
#include "support/process.h"

namespace {

const char* const kStubs[] = {TINYSFX_UNSFX, TINYSFX_UNSFX_WIN32, TINYSFX_UNSFX_WIN64};

TEST(BuiltStubs, HoldNoSignature) {
    int checked = 0;
    for (const char* stub : kStubs) {
        if (access(stub, R_OK) != 0) continue;
        std::string bytes = ReadFileBytes(stub);
        ASSERT_FALSE(bytes.empty()) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::Signature()), std::string::npos) << stub;
        EXPECT_EQ(bytes.find(archive_bytes::LabelSignature()), std::string::npos) << stub;
        ++checked;
    }
    if (checked < 3) GTEST_SKIP() << "only " << checked << " of 3 extractors were built";
}

// The stub is what every self-extracting program pays for: keep each one
// within its budget of 8 KiB.
TEST(BuiltStubs, StayWithinSizeBudget) {
#ifdef TINYSFX_SANITIZED
    GTEST_SKIP() << "an instrumented extractor is no stub";
#endif
    const long kBudget = 8192;
    int checked = 0;
    for (const char* stub : kStubs) {
        if (access(stub, R_OK) != 0) continue;
        EXPECT_LE(static_cast<long>(ReadFileBytes(stub).size()), kBudget) << stub;
        ++checked;
    }
    if (checked < 3) GTEST_SKIP() << "only " << checked << " of 3 extractors were built";
}

}  // namespace
