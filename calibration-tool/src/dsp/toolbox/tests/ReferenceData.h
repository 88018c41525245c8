#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

// Reads one array written by reference/make_reference.py (raw little-endian float32 or float64).
template <typename T> std::vector<T> loadReference(const std::string& name)
{
    const std::string path = std::string(VELUMO_TOOLBOX_REFERENCE_DIR) + "/" + name;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(file.good()) << path;
    const auto bytes = static_cast<size_t>(file.tellg());
    std::vector<T> values(bytes / sizeof(T));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes));
    return values;
}

inline std::vector<float> loadF32(const std::string& name)
{
    return loadReference<float>(name);
}
inline std::vector<double> loadF64(const std::string& name)
{
    return loadReference<double>(name);
}

// Largest |a - b| over the values, relative to the largest |b|.
template <typename A, typename B> double relativeError(const A* actual, const B* expected, size_t count)
{
    double worst = 0.0, scale = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        worst = std::max(worst, std::fabs(static_cast<double>(actual[i]) - static_cast<double>(expected[i])));
        scale = std::max(scale, std::fabs(static_cast<double>(expected[i])));
    }
    return scale > 0.0 ? worst / scale : worst;
}

// Owns a block a kernel allocated with otb_alloc.
struct OtbBlock
{
    float* data = nullptr;
    ~OtbBlock();
    OtbBlock() = default;
    OtbBlock(const OtbBlock&) = delete;
    OtbBlock& operator=(const OtbBlock&) = delete;
};
