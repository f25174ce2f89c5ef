// A managers header: the managers see it, the engine view below them must not.
#include "core/ptrmgr/ptrmgr.h"
