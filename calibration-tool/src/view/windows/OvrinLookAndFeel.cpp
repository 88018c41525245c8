#include "view/windows/OvrinLookAndFeel.h"

OvrinLookAndFeel::OvrinLookAndFeel() = default;

OvrinLookAndFeel::~OvrinLookAndFeel() = default;
