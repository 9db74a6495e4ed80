// The requests to end a service process (terminate and interrupt): held back
// from every thread and taken by one thread that waits for them, so that no
// handler ever runs on a worker or event-loop thread.
#pragma once

namespace ovplatform {

// Blocks the termination signals for the calling thread and every thread it
// starts afterwards. Call first in main, before any thread exists. An
// interrupt that the process was started with ignored stays ignored.
void blockTerminationSignals();

// Waits until a termination signal arrives; returns its number. Only after
// blockTerminationSignals.
int waitForTerminationSignal();

// The signal's short name ("SIGTERM"), for log lines.
const char* signalName(int signal);

} // namespace ovplatform
