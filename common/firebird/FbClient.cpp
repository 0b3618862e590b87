#include "common/firebird/FbClient.h"
