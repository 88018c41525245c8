#pragma once

/** The device controls of the export page, which the slot matrix switches off while an export or a
    discard runs on the device and on again when its result has arrived. Message thread. */
class IDeviceControls
{
public:
    virtual ~IDeviceControls() = default;

    /** Enables (true) or disables (false) the page's device controls. */
    virtual void setControlsEnabled(bool enabled) = 0;
};
