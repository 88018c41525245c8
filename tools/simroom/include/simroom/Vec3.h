#pragma once

#include <cmath>

namespace simroom
{

/** A point or direction in the room, in metres. x runs across the room (width), y from the front
    wall towards the back (length), z up from the floor. */
struct Vec3
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    friend bool operator==(const Vec3&, const Vec3&) = default;

    double length() const { return std::sqrt(x * x + y * y + z * z); }
};

inline double distanceBetween(Vec3 a, Vec3 b)
{
    return (a - b).length();
}

} // namespace simroom
