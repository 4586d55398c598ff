// A file's attributes carried over to another file: owner and group,
// extended attributes and access list, permission bits, in the order that
// never lets anyone read the copy who could not read the file.
#pragma once


namespace korvane {

/// Gives the file open on `to_fd` the permission bits, owner and group
/// (where the host lets us set them) and the extended attributes of the
/// file open on `from_fd`. What the host does not keep or will not let us
/// set is passed over; a full medium or a failure of it raises.
void copy_host_attributes(int from_fd, int to_fd);

}  // namespace korvane
