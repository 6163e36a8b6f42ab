#pragma once
// Files built into gps-sim (generated at build time by sim/sim_embed.cmake): the default
// recording played when no source is given, and the app's manifest the loader reads unless
// --manifest names another. Each array holds the file's bytes followed by one NUL not counted in
// its size.

#include <cstddef>

namespace sim {

extern const unsigned char embedded_recording[];
extern const size_t embedded_recording_size;
extern const char embedded_recording_name[];  // file name of the recording, e.g. "nl2008u.log"

extern const unsigned char embedded_manifest[];
extern const size_t embedded_manifest_size;
extern const char embedded_manifest_name[];

}  // namespace sim
