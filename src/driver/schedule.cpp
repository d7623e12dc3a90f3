// schedule.cpp -- the update phase of one iteration.
//
// Until the update routines are wired in, an iteration changes nothing and
// the reported values keep their initial values.
#include "driver/chain.h"

namespace nembral {

void update_phase(const RunArgs&, ChainState&) {}

}  // namespace nembral
