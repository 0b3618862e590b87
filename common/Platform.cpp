#include "common/Platform.h"
