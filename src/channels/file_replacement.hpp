// How a file is replaced in place by a work file written beside it, so that
// the replaced file is never lost, never leaked and nothing else is written.
// The whole rule, of which each file named here holds one step:
//
// 1. Lock. Before the work file is touched, its directory is locked
//    (flock, exclusive, not waiting) until the result has the target's
//    name: two conversions in one directory would share one work file. A
//    second one meets the lock and ends with 70 before it changes anything;
//    the lock dies with the process, so a killed run blocks nobody.
// 2. Create (create_private_file, below). Whatever entry has the work file's
//    name is removed as an entry, never opened through: a symbolic link, a
//    file with other links, a FIFO. Then an exclusive create that follows no
//    link makes a new file readable and writable by its owner only, since
//    it holds the target's contents. A directory or a file without any
//    write bit of that name is refused with 75, and a file open on a
//    channel with 55, as an open of it would be.
// 3. Commit (channel_close: reset_channels). The channels write the work
//    file; the reset commits every file written since the last one.
// 4. Replace (file_operations: replace_file). The target passes the checks a
//    delete makes (53, 55, 75), and the target and the work file are still
//    the files their channels opened: a file another program put in the
//    place of the target is not overwritten (70), one in the place of the
//    work file is not moved (53, as a missing work file). The work file
//    takes the target's permission bits, owner and group where the host
//    allows, and extended attributes, is committed, and is renamed over
//    the target in one step; then the directory is committed and the lock
//    released.
//
// So a crash at any moment leaves either the untouched target (with a
// partial or complete work file beside it) or the complete result under
// the target's name, and there is no instant without a file of that name.
// The work file lies in the target's own directory (split_directory), so
// the rename never crosses file systems.
#pragma once

#include <string>

#include "host/host_files.hpp"

namespace korvane {

/// Steps 1 and 2: locks the directory of `path` (relative to the start
/// directory), clears the entry and creates a new, empty, private file
/// there, open with `access`. Raises 70, 55 and 75 as above; a failure of
/// the create itself is returned, for the caller to judge as any create.
OpenResult create_private_file(const std::string& path, Access access);

/// The end of step 4: the result has its name, the lock goes.
void release_work_directory();

}  // namespace korvane
