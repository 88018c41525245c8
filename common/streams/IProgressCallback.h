#pragma once

namespace ovrin
{
/** Receives the progress of a long read or write, as a fraction from 0 to 1.
    Called on the thread that does the work. */
class IProgressCallback
{
public:
    virtual ~IProgressCallback() = default;
    virtual void progress(double fraction) = 0;
};
} // namespace ovrin
