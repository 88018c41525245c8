#pragma once

// The device plug-in interface, shared by the application and every plug-in library.

#include <velumo_io/Device.h>
#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>
#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/IProgressCallback.h>
#include <velumo_io/IStimulusCallback.h>
#include <velumo_io/Plugin.h>
#include <velumo_io/PluginEntryPoints.h>
#include <velumo_io/Result.h>
