#pragma once

// The cut of another program's text is shared with the device plug-in library.
#include "logging/PeerText.h"
