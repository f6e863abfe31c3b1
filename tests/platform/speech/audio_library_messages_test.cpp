// ALSA's own complaints, which starting read-aloud sets off on a machine
// without the configured device, reach the sink they are routed to and never
// standard error.
#include "platform/speech/audio_library_messages.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace tomelet::speech {
namespace {

TEST(AudioLibraryMessages, GoToTheirSinkAndNotToStandardError) {
    std::mutex mutex;
    std::vector<std::string> lines;
    routeAudioLibraryMessages([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    ::testing::internal::CaptureStderr();
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "tomelet-no-such-device", SND_PCM_STREAM_PLAYBACK, 0);
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (opened == 0) snd_pcm_close(pcm);
    EXPECT_LT(opened, 0);
    EXPECT_EQ(written, "");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("tomelet-no-such-device"), std::string::npos) << lines[0];
    routeAudioLibraryMessages(nullptr);
}

} // namespace
} // namespace tomelet::speech
