// What an open asks of the box readers beyond the strict reading. Every box
// carries a copy, handed from a container to each child it reads, so that a
// reader deep in the tree sees the open's choices without a global.
#ifndef NQMP4CORE_BOX_PARSE_OPTIONS_H
#define NQMP4CORE_BOX_PARSE_OPTIONS_H

namespace nq {

struct ParseOptions {
  // Damage inside one track or after the movie does not fail the read.
  bool tolerant = false;
  // Version-0 composition offsets of 2^31 and above are negative.
  bool signed_composition_offsets = false;
  // The scan stops at the first movie fragment (the fragment index walks on).
  bool fragments = false;
};

}  // namespace nq

#endif
