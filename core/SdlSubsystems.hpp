#pragma once
// One lock for the SDL calls that read or change which subsystems run.
//
// SDL's event pump also updates the audio subsystem, so starting or stopping that subsystem
// on a board's thread (the first sound played) while the main thread pumps events races on
// SDL's own state. Both hold this lock for the call. Nothing is called back under it: the
// main thread pumps under it and reads the queued events after releasing it.
//
// Threads: any.
#include <mutex>

namespace Velmoradin {

std::mutex& sdlSubsystemMutex();

}  // namespace Velmoradin
