// Writes from a source file whose name is longer than the file column.
#include "core/logmgr/log.h"

namespace tarnivelle::testing {

void LogFromLongFileName() { LOG_INFO("from a long file name"); }

}  // namespace tarnivelle::testing
