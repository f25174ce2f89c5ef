#pragma once
// Fills the object-lookup cache for a list of full names in one pass over
// the object array: each name gets the object that UObject::FindObject of
// that name would find (the first whose full name equals it ignoring case)
// and would enter into the cache; a name not found leaves nothing behind.
// Names the cache already answers keep their entry. Costs about one
// uncached lookup however many names there are, instead of one each.
#include <span>
#include <string_view>

namespace tarnivelle::modules::client::base_add_sdk_cache {

// Returns how many of the names were found.
int WarmObjectCache(std::span<const std::string_view> fullNames);

}  // namespace tarnivelle::modules::client::base_add_sdk_cache
