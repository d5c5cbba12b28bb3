// startup_timer: interleaved wall times of short processes.
//
//   startup_timer RUNS LABEL=COMMAND... [--] LABEL=COMMAND...
//
// Each COMMAND is split at spaces (no quoting). Every round spawns each
// command once, in rotating order, with standard output and error on
// /dev/null, and waits for it; the time from the spawn to the end of the
// wait is one sample. Prints, per command, the median, the mean and the
// 10th and 90th percentiles in microseconds, as a Markdown table. Spawning
// from a small C++ program instead of a shell keeps the figure close to
// the process's own cost.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::vector<std::string> words;
  std::vector<double> samples;
};

double nowMicros() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double runOnce(const Command& command, const posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  for (const std::string& w : command.words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const double start = nowMicros();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  const double end = nowMicros();
  if (!WIFEXITED(status)) {
    std::fprintf(stderr, "%s: did not exit normally\n", argv[0]);
    std::exit(1);
  }
  return end - start;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: startup_timer RUNS LABEL=COMMAND...\n", stderr);
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  std::vector<Command> commands;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) continue;
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) {
      std::fprintf(stderr, "startup_timer: %s: expected LABEL=COMMAND\n", argv[i]);
      return 2;
    }
    Command command;
    command.label.assign(argv[i], static_cast<std::size_t>(equals - argv[i]));
    std::string rest = equals + 1;
    for (std::size_t pos = 0; pos <= rest.size();) {
      std::size_t space = rest.find(' ', pos);
      if (space == std::string::npos) space = rest.size();
      if (space > pos) command.words.push_back(rest.substr(pos, space - pos));
      pos = space + 1;
    }
    commands.push_back(std::move(command));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::size_t n = commands.size();
  for (std::size_t k = 0; k < n; ++k) (void)runOnce(commands[k], actions);  // warm-up
  for (long r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      Command& command = commands[(static_cast<std::size_t>(r) + k) % n];
      command.samples.push_back(runOnce(command, actions));
    }
  }
  std::printf("| command | median | mean | p10 | p90 |\n|---|---:|---:|---:|---:|\n");
  for (const Command& command : commands) {
    double sum = 0;
    for (const double s : command.samples) sum += s;
    std::printf("| %s | %.0f µs | %.0f µs | %.0f µs | %.0f µs |\n", command.label.c_str(),
                percentile(command.samples, 0.5), sum / static_cast<double>(command.samples.size()),
                percentile(command.samples, 0.1), percentile(command.samples, 0.9));
  }
  return 0;
}
