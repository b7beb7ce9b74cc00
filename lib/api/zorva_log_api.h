// The log channel's and host hooks' setters are part of the public API;
// library code that includes this header also gets the channel itself.
#pragma once

#include "api/zorva_api.h"
#include "core/zv_log.h"
