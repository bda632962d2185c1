// Stand-in for the reconcile of arrived remote inputs until it lands: predictions are never compared with
// the inputs that arrive, so no rewind is ever requested from them.
#include "netplay/psx_netplay_rb_internal.h"

#define STANDIN __attribute__((weak))

STANDIN void np_rollback_reconcile_wire() {}
STANDIN void np_rollback_clear_deferred_rewind() {}
