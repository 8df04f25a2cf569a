/*
 * Works only on the values passed in: nothing is read or stored here, and `fresh` tells the caller
 * that the number is newly given.
 */
#include "store/ReleaseNumbers.h"

#include <algorithm>

namespace domivex::server {

ReleaseNumber DecideReleaseNumber(const ReleaseNumberQuery& query, std::optional<std::uint64_t> known,
                                  std::optional<std::uint64_t> highest) {
  ReleaseNumber out;
  if (!highest) {
    out.number = std::max<std::uint64_t>({query.first, query.wanted, 1});
    out.fresh = true;
    return out;
  }
  out.highest = *highest;
  if (query.wanted > *highest) {
    out.number = query.wanted;
    out.fresh = true;
  } else if (known && *known >= query.previous) {
    out.number = *known;
  } else {
    // With known 5, previous 7 and highest 7, the old contents get 8, above what this server last
    // served.
    out.number = *highest + 1;
    out.fresh = true;
  }
  return out;
}

}  // namespace domivex::server
