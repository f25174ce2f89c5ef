/*
 * Returns the text of TARNIVELLE_BUILD_TAG from the generated header.
 */
#include "support/build_tag.h"

#include "tarnivelle_build_tag.h"

namespace tarnivelle::testing {

const char* BuildTag() { return TARNIVELLE_BUILD_TAG; }

}  // namespace tarnivelle::testing
