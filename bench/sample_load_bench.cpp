// Loading samples: load_samples over a generated corpus (a few hundred files in all four
// formats, a few minutes of audio) against ffmpeg decoding the same files to 16-bit values one
// after another; and the memory the loaded samples take per decoded value.
//
// Prints the throughput ratio (ours / ffmpeg's) and the memory ratio
// (resident growth / 2 bytes per decoded value).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sample_files.hpp"
#include "sound_bank/sample_table.hpp"

extern char** environ;

namespace {

struct Corpus {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> files;
  std::vector<tolva::BankConfig> banks;  // one bank with every file
};

Corpus& corpus() {
  static Corpus corpus = [] {
    Corpus made;
    std::string pattern = (std::filesystem::temp_directory_path() / "tolva-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    made.dir = pattern;
    auto files = tolva::testing::write_tone_set(made.dir, 320);
    if (!files) std::abort();
    made.files = std::move(*files);
    tolva::BankConfig bank;
    bank.title = "corpus";
    for (const auto& file : made.files) bank.samples.push_back({file.filename(), file});
    made.banks.push_back(std::move(bank));
    return made;
  }();
  return corpus;
}

std::size_t decoded_values(const tolva::SampleTable& table, const Corpus& files) {
  std::size_t values = 0;
  for (const auto& file : files.files) values += table.find(file)->audio->values.size();
  return values;
}

void BM_LoadSamples(benchmark::State& state) {
  const Corpus& files = corpus();
  std::size_t values = 0;
  for (auto _ : state) {
    auto table = tolva::load_samples(files.banks);
    if (!table) state.SkipWithError(table.error().display().c_str());
    values = decoded_values(*table, files);
    benchmark::DoNotOptimize(table);
  }
  state.counters["files"] = static_cast<double>(files.files.size());
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_LoadSamples)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Runs ffmpeg with `args` (after the program name), its output thrown away; false on failure.
bool run_ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-v", "error"});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg -i F -f s16le - for each file in turn: the reference as a user would run it, which
// pays one process start per file.
void BM_FfmpegDecode(benchmark::State& state) {
  const Corpus& files = corpus();
  for (auto _ : state) {
    for (const auto& file : files.files) {
      if (!run_ffmpeg({"-i", file.string(), "-f", "s16le", "-"})) {
        state.SkipWithError("ffmpeg failed");
        break;
      }
    }
  }
}
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One ffmpeg process decoding every file to s16le: the decoders' own speed, without the
// process starts.
void BM_FfmpegOneProcess(benchmark::State& state) {
  const Corpus& files = corpus();
  std::vector<std::string> args;
  for (const auto& file : files.files) args.insert(args.end(), {"-i", file.string()});
  for (std::size_t i = 0; i < files.files.size(); ++i) {
    args.insert(args.end(), {"-map", std::to_string(i) + ":a", "-f", "s16le", "/dev/null"});
  }
  for (auto _ : state) {
    if (!run_ffmpeg(args)) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegOneProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Measured in a child process of its own, so that no memory freed earlier in this process is
// reused and hides growth. The decoders are warmed up first: their tables are constant overhead.
double memory_ratio(const Corpus& files) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    {
      std::vector<tolva::BankConfig> warm_up(1);
      for (int i = 0; i < 4; ++i) {
        warm_up[0].samples.push_back({files.files[static_cast<std::size_t>(i)].filename(),
                                      files.files[static_cast<std::size_t>(i)]});
      }
      (void)tolva::load_samples(warm_up);
    }
    const std::size_t before = resident_bytes();
    auto table = tolva::load_samples(files.banks);
    const std::size_t after = resident_bytes();
    const double ratio = static_cast<double>(after - before) /
                         (2.0 * static_cast<double>(decoded_values(*table, files)));
    (void)!write(pipe_ends[1], &ratio, sizeof ratio);
    _exit(0);
  }
  close(pipe_ends[1]);
  double ratio = -1;
  (void)!read(pipe_ends[0], &ratio, sizeof ratio);
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return ratio;
}

// Keeps the per-iteration real time of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations > 0) {
        seconds_[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  [[nodiscard]] double seconds(const std::string& prefix) const {
    for (const auto& [name, value] : seconds_) {
      if (name.starts_with(prefix)) return value;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Corpus& files = corpus();
  const double memory = memory_ratio(files);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds("BM_LoadSamples");
  const double ffmpeg = reporter.seconds("BM_FfmpegDecode");
  const double ffmpeg_one = reporter.seconds("BM_FfmpegOneProcess");
  if (ours > 0 && ffmpeg > 0) {
    std::printf("load throughput ratio (load_samples / ffmpeg per file, same %zu files): %.2f\n",
                files.files.size(), ffmpeg / ours);
  }
  if (ours > 0 && ffmpeg_one > 0) {
    std::printf("load throughput ratio (load_samples / one ffmpeg for all files): %.2f\n",
                ffmpeg_one / ours);
  }
  std::printf("memory ratio (resident growth / 2 bytes per decoded value): %.4f\n", memory);
  std::error_code ignored;
  std::filesystem::remove_all(files.dir, ignored);
  benchmark::Shutdown();
  return 0;
}
