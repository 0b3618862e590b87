#include "common/DateTime.h"
