/*
 * Reads reference files for the tests from the directory given by the macro
 * TOPOLOGY_REFERENCE_DIR, as whole text or as an array of floats built on the same read. A missing
 * file is a non-fatal failure, and the caller goes on with empty data.
 */
#pragma once

#include "EigenDsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

/** The committed reference files beside the tests (written by reference/make_reference.py). */
namespace reference
{

inline std::string path(const std::string& name)
{
    return std::string(TOPOLOGY_REFERENCE_DIR) + "/" + name;
}

inline std::string text(const std::string& name)
{
    // Binary mode matters because floats() reads through here too, and newline translation would
    // alter its bytes.
    std::ifstream in(path(name), std::ios::binary);
    EXPECT_TRUE(in) << "missing reference file " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** A raw little-endian float32 file. */
inline Eigen_DSP::FloatArray floats(const std::string& name)
{
    const std::string bytes = text(name);
    // The division drops an incomplete last value: 10 bytes give two floats.
    Eigen_DSP::FloatArray values(static_cast<Eigen::Index>(bytes.size() / sizeof(float)));
    std::memcpy(values.data(), bytes.data(), static_cast<std::size_t>(values.size()) * sizeof(float));
    return values;
}

} // namespace reference
