// ALSA, under the audio output read-aloud plays through, writes its own
// complaints ("ALSA lib pcm.c:…: Unknown PCM …") straight to standard error
// when playback starts, where the command line promises only its own
// "tomelet: " lines. This routes them elsewhere for the whole process.
#pragma once

#include <functional>
#include <string>

namespace tomelet::speech {

// Every ALSA library message from now on goes to `sink` (one line, as
// "file:line:(function) text") instead of standard error. `sink` may be
// called on any thread.
void routeAudioLibraryMessages(std::function<void(const std::string&)> sink);

} // namespace tomelet::speech
