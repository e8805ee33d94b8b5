#pragma once

// What the fuzzers that drive a built bundle through the bare VST3 host
// (tests/host/BareHost.h) share.

namespace fuzzing
{
// The converter asks ALSA for its MIDI ports on every restore; on a machine
// without a sequencer ALSA prints an error each time, which buries libFuzzer's
// own output. Call once a bundle has been opened: it has loaded ALSA.
void silenceAlsa();
} // namespace fuzzing
