#pragma once

// The protocol code logs through the plug-in-wide hierarchy.
#include "log/PluginLog.h"
