/*
 * Keeps one process-wide recorder pointer; install swaps it atomically and returns the previous
 * one, which is not deleted here.
 */
#include "OvLoginRecording.h"

#include <atomic>

namespace {

std::atomic<OvLoginRecording*> s_loginRecordingInstalled{nullptr};

} // namespace

OvLoginRecording* OvLoginRecording::install(OvLoginRecording* recorder) { return s_loginRecordingInstalled.exchange(recorder); }

OvLoginRecording* OvLoginRecording::installed() { return s_loginRecordingInstalled.load(); }
