#include "yozPlatformUtil.h"
