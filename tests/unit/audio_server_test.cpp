// Which way the output takes to the sound server, from what the session shows.

#include "output/audio_server.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "temp_dir.hpp"

namespace tolva::audio {
namespace {

// Checks the choice of audio server in two stages. The table pairs hand-written probe results with
// the server they must lead to, so the decision is tested without sockets or environment. The
// fixture tests then open real Unix sockets in a temporary directory, point the environment at it
// and run the probe, and some pass its result on to the choice. They share the process
// environment, which must be set before probing.
struct ChoiceCase {
  const char* name;
  ServerProbe probe;
  AudioServer expected;
};

// Each probe lists the forced choice, whether the user set an SDL driver, whether PipeWire
// answers, and the program serving PulseAudio's socket. An absent program means no service, while
// an empty one means a service of unknown origin: with PipeWire answering, the first gives
// PipeWire and the second SdlChoice.
const ChoiceCase kChoices[] = {
    {"NothingAnswers", {}, AudioServer::SdlChoice},
    {"PipeWireWithItsPulseService",
     {std::nullopt, false, true, "pipewire-pulse"},
     AudioServer::PipeWire},
    {"PipeWireRunningThePulseServiceItself",
     {std::nullopt, false, true, "pipewire"},
     AudioServer::PipeWire},
    {"PipeWireWithoutAPulseService",
     {std::nullopt, false, true, std::nullopt},
     AudioServer::PipeWire},
    {"PipeWireBesideAPulseAudioDaemon",
     {std::nullopt, false, true, "pulseaudio"},
     AudioServer::SdlChoice},
    {"PulseServiceOfUnknownOrigin", {std::nullopt, false, true, ""}, AudioServer::SdlChoice},
    {"PulseAudioAlone", {std::nullopt, false, false, "pulseaudio"}, AudioServer::SdlChoice},
    {"UsersSdlDriverWins", {std::nullopt, true, true, "pipewire-pulse"}, AudioServer::SdlChoice},
    {"ForcedPipeWire", {"pipewire", true, false, "pulseaudio"}, AudioServer::PipeWire},
    {"ForcedPulseAudio", {"pulseaudio", false, true, "pipewire-pulse"}, AudioServer::PulseAudio},
    {"ForcedSdl", {"sdl", false, true, "pipewire-pulse"}, AudioServer::SdlChoice},
    {"UnknownForcingCountsAsUnset", {"jack", false, true, "pipewire-pulse"}, AudioServer::PipeWire},
};

class AudioServerChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AudioServerChoice, FollowsTheForcingThenTheUsersSdlDriverThenTheRunningServers) {
  EXPECT_EQ(choose_audio_server(GetParam().probe), GetParam().expected);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sessions, AudioServerChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& choice) { return std::string(choice.param.name); });

// A socket that accepts connections, served by this process.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Nothing ever calls accept: the kernel completes connections into the backlog, so a probe on
    // this same thread can connect without blocking.
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~Listener() { close(fd_); }
  // A copy would close the same descriptor a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  int fd_ = -1;
};

class AudioServerProbe : public ::testing::Test {
 protected:
  // Variables inherited from the developer's session or left by an earlier test would steer the
  // probe, so each test starts without them and with an empty runtime directory.
  void SetUp() override {
    for (const char* name : {"TOLVA_AUDIO", "SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE",
                             "PIPEWIRE_RUNTIME_DIR"}) {
      unsetenv(name);
    }
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  testing::TempDir dir_;
};

TEST_F(AudioServerProbe, SeesTheSocketsThatAnswerAndWhoServesPulseAudios) {
  Listener pipewire(dir_.path() / "pipewire-0");
  Listener pulse(dir_.path() / "pulse" / "native");
  const auto probe = probe_servers();
  EXPECT_TRUE(probe.pipewire_answers);
  // This test program serves the PulseAudio socket: a PulseAudio of another make.
  ASSERT_TRUE(probe.pulse_server_program);
  // The reported name need only be a prefix, as Linux cuts process names to 15 characters:
  // audio_server_te for this program.
  EXPECT_TRUE(std::string("audio_server_test").starts_with(*probe.pulse_server_program))
      << *probe.pulse_server_program;
  EXPECT_EQ(choose_audio_server(probe), AudioServer::SdlChoice);
}

TEST_F(AudioServerProbe, ASocketFileWithoutAServerDoesNotCount) {
  { Listener gone(dir_.path() / "pipewire-0"); }  // closed: the file stays, nobody answers
  const auto probe = probe_servers();
  EXPECT_FALSE(probe.pipewire_answers);
  EXPECT_FALSE(probe.pulse_server_program);
  EXPECT_EQ(choose_audio_server(probe), AudioServer::SdlChoice);
}

TEST_F(AudioServerProbe, TakesPulseServerAndPipeWireRemoteWhereTheyNameSockets) {
  // Neither socket has its default name, so only the two variables lead to them.
  Listener pipewire(dir_.path() / "elsewhere" / "pw");
  Listener pulse(dir_.path() / "elsewhere" / "pulse");
  setenv("PIPEWIRE_REMOTE", (dir_.path() / "elsewhere" / "pw").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir_.path() / "elsewhere" / "pulse").string()).c_str(), 1);
  const auto probe = probe_servers();
  EXPECT_TRUE(probe.pipewire_answers);
  EXPECT_TRUE(probe.pulse_server_program);
}

TEST_F(AudioServerProbe, LooksNoFurtherWhenTheChoiceIsForced) {
  Listener pipewire(dir_.path() / "pipewire-0");
  setenv("TOLVA_AUDIO", "pulseaudio", 1);
  const auto probe = probe_servers();
  EXPECT_EQ(probe.forced, "pulseaudio");
  // PipeWire's socket does accept connections here, so false shows that the probe never tried it.
  EXPECT_FALSE(probe.pipewire_answers);
  EXPECT_EQ(choose_audio_server(probe), AudioServer::PulseAudio);
}

}  // namespace
}  // namespace tolva::audio
