#pragma once

namespace velumo_io
{

class Filter;

/** A filter set held in a filter slot of a device. Owned by the device. The order of the virtual
    operations is part of the interface. */
class FilterSet
{
public:
    /** Used only by the owning device. */
    virtual ~FilterSet() = default;

    /** The name of the project the set was made for. */
    virtual const char* name() const = 0;

    /** The technology text of the set. */
    virtual const char* description() const = 0;

    /** Stores the index-th filter and returns true; false beyond the last one, `filter` untouched.
        The filter stays owned by the set. */
    virtual bool enumFilters(unsigned int index, Filter** filter) const = 0;
};

} // namespace velumo_io
