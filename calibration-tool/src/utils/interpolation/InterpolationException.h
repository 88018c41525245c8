#pragma once

#include <exception>
#include <string>

/** Raised by the monotone cubic interpolation kernels when their input cannot be interpolated.
    The text is "<function> : <message>", e.g. "spline_pchip_set : Number of data points less than 2". */
class InterpolationException : public std::exception
{
public:
    InterpolationException(const std::string& functionName, const std::string& message)
        : text(functionName + " : " + message)
    {
    }

    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};
