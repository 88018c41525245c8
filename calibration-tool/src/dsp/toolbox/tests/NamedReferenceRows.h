/*
 * Parses a text file of named number rows into a map once, in the constructor, and afterwards only
 * looks rows up, as doubles, floats or a single value. A missing file and an unknown name both
 * throw std::runtime_error carrying the path or the name, so a test cannot go on with an empty
 * reference by mistake. Rows come back by reference into the map, so they must not outlive the
 * object.
 */
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrintoolbox::refdata
{

/** Named rows of numbers written by the reference scripts in tests/reference: one row per line,
    "name count v1 v2 ...", lines starting with '#' ignored. */
class ReferenceData
{
public:
    explicit ReferenceData(const std::string& fileName)
    {
        const std::string path = std::string(VELUMO_TOOLBOX_REFERENCE_DIR) + "/" + fileName;
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("missing reference file " + path);
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream row(line);
            std::string name;
            size_t count = 0;
            row >> name >> count;
            std::vector<double> values(count);
            for (auto& v : values)
                row >> v;
            // If a name occurs twice, the later row replaces the earlier one.
            rows[name] = std::move(values);
        }
    }

    const std::vector<double>& operator[](const std::string& name) const
    {
        const auto it = rows.find(name);
        if (it == rows.end())
            throw std::runtime_error("reference row missing: " + name);
        return it->second;
    }

    // A row declared with count 0 makes at(0) throw std::out_of_range.
    double scalar(const std::string& name) const { return (*this)[name].at(0); }

    std::vector<float> floats(const std::string& name) const
    {
        const auto& values = (*this)[name];
        return std::vector<float>(values.begin(), values.end());
    }

private:
    std::map<std::string, std::vector<double>> rows;
};

} // namespace ovrintoolbox::refdata
