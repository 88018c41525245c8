#include "fiir/FiirFilter.h"
#include <gtest/gtest.h>
