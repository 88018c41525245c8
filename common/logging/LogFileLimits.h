#pragma once

#include <cstdint>

/** How much of the log the disk keeps. */
struct LogFileLimits
{
    /** A file that reaches this size is rolled over within the month. */
    std::int64_t maxFileBytes = 8 << 20;
    /** Rolled-over files kept; the oldest beyond them are deleted. */
    int maxOldFiles = 10;
};
