// Feeds arbitrary bytes to the project-file reader, plain XML and zlib-compressed alike: a file must
// load or be refused with "Load error : ...", without crashes, leaks or unbounded allocation.
#include "model/ProjectFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in(data, size, false);
    ovrin::ProjectSnapshot snapshot;
    const auto result = ovrin::projectfile::readProject(in, static_cast<int64_t>(size), snapshot, nullptr);
    if (result.failed() && !result.getErrorMessage().startsWith("Load error : "))
        std::abort();
    return 0;
}
