// Recovery: a run that was cut off (killed, a power failure) is undone by the
// next run from its journal, before that run checks the installed version. A
// backup folder "wz<hex>.tmp" in the target folder whose journal is not complete
// is such a run: its copies are put back, the files it may have created and its
// temporaries removed, the folders it may have created removed when empty and
// those it may have removed made again; then the journal is marked complete and
// the backup folder removed. Each step may be done twice: a recovery that is cut
// off itself is simply done again. A complete journal whose folder is still
// there (cut off during the clean-up) is only cleaned up.
#pragma once

#include "session/session.h"

namespace sp {

// Undoes and cleans up every interrupted run in the target folder, logging
// under its own heading. True when none is left; false when one could not be
// undone (its folder and journal are kept, and the log says where).
bool RecoverInterruptedRuns(Session& session);

}  // namespace sp
