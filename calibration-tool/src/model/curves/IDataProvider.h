#pragma once

#include <cstdint>
#include <utility>

namespace ovrin
{
/** A curve: points with rising x, as every chart series draws them. Built on the message thread and
    not changed afterwards. */
template <typename T> class IDataProvider
{
public:
    virtual ~IDataProvider() = default;

    /** Index of the point at or just before x (each class states its rule). */
    virtual uint32_t indexBefore(T x) const = 0;
    virtual T minX() const = 0;
    virtual T minY() const = 0;
    virtual T maxX() const = 0;
    virtual T maxY() const = 0;
    /** The point (x, y), through x and y. */
    virtual std::pair<T, T> point(int32_t index) const = 0;
    virtual T x(int32_t index) const = 0;
    virtual T y(int32_t index) const = 0;
    /** The curve's value at x; -1 unless a class knows better. */
    virtual T valueAt(T) const { return T(-1); }
    virtual uint32_t size() const = 0;
};
} // namespace ovrin
