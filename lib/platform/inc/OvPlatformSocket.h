// Socket behaviour the system needs from the platform.
#pragma once

namespace ovplatform {

// A write to a socket whose peer has gone must fail with an error, never end
// the process with a signal (SSL writes cannot ask for that per call). Leaves
// a handler that the program installed alone. Safe to call often.
void ignoreBrokenPipe();

} // namespace ovplatform
