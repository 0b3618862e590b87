#include "common/Locator.h"
