// An interception header: the interception layer sees it, the modules must not.
#include "intercept/detours.h"
