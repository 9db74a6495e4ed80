#include "OvLoginRecording.h"

#include <atomic>

namespace {

std::atomic<OvLoginRecording*> s_installed{nullptr};

} // namespace

OvLoginRecording* OvLoginRecording::install(OvLoginRecording* recorder) { return s_installed.exchange(recorder); }

OvLoginRecording* OvLoginRecording::installed() { return s_installed.load(); }
