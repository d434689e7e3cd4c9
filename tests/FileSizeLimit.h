#pragma once

// Until the center tests include it from there.
#include "support/FileSizeLimit.h"
