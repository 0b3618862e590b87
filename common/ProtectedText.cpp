#include "common/ProtectedText.h"
