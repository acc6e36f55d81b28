// What the process must have before Qt starts: enough file descriptors, every thread Qt starts
// on its way to the first window, and no death by SIGPIPE. Platform-internal to the Qt back end.
#pragma once

namespace gui_detail {

// Call once, before the QApplication is made. Ignores SIGPIPE, which a write to an X server
// that has gone away would raise. Raises the soft descriptor limit to the hard one and ends the
// process with one line on stderr and exit code 1 when what is left would starve the toolkit.
// From here until the event loop first runs, a thread Qt cannot start also ends the process
// that way: Qt would wait for it for ever.
void GuardStartResources();

}  // namespace gui_detail
