// Runs a command and samples the memory of its whole process tree until every
// process of it has gone: a WebEngine program is several processes (zygote,
// renderers, GPU, utilities), and the main process's own peak hides them.
// Prints, after the command's own output, one line of key=value pairs:
//   fork_mono_ns   CLOCK_MONOTONIC just before fork(), to time the launch
//   wall_ms        fork() to the main process's exit
//   tree_gone_ms   fork() to the last process of the tree gone
//   peak_rss_kib   largest sum of VmRSS over the tree (shared pages counted in each process)
//   peak_pss_kib   with --pss: largest sum of Pss over the tree (shared pages split
//                  between them); reading smaps_rollup costs milliseconds a
//                  process, so it is left out of runs that are timed
//   max_procs      most processes seen at once
//   main_maxrss_kib the main process's ru_maxrss from wait4 (its reaped children included)
//   left_over      processes still alive when the wait for them ran out
// Usage: tree_peak [--every MS] [--pss] -- COMMAND [ARGS...]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int64_t MonoNs() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whole small /proc file; empty when the process has gone.
std::string ReadSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

long ParentOf(int pid) {
  const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  // ") S ppid ..."
  return std::strtol(stat.c_str() + close + 4, nullptr, 10);
}

long FieldKib(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  return std::strtol(text.c_str() + at + std::strlen(key), nullptr, 10);
}

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  const char* p = text.c_str();
  char* end = nullptr;
  for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
    out.push_back(static_cast<int>(v));
    p = end;
  }
  return out;
}

// Direct children of a process: every thread keeps its own list (helpers are
// often started from a launcher thread), so all of them are read.
std::vector<int> ChildrenOf(int pid) {
  std::vector<int> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      for (int child : Numbers(ReadSmall(tasks + entry->d_name + "/children"))) children.push_back(child);
    }
    ::closedir(dir);
  }
  return children;
}

// The same from every process's parent link, for kernels without the children files.
std::multimap<long, int> ParentLinks() {
  std::multimap<long, int> children;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      const long parent = ParentOf(static_cast<int>(pid));
      if (parent > 0) children.emplace(parent, static_cast<int>(pid));
    }
    ::closedir(dir);
  }
  return children;
}

// Every descendant of `root`. Scanning all of /proc costs milliseconds on a
// busy machine, the children files a fraction of that.
std::vector<int> Descendants(int root) {
  static const bool childrenFiles =
      ::access(("/proc/self/task/" + std::to_string(::getpid()) + "/children").c_str(), R_OK) == 0;
  std::multimap<long, int> links;
  if (!childrenFiles) links = ParentLinks();
  std::vector<int> tree;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    std::vector<int> children;
    if (childrenFiles) {
      children = ChildrenOf(pid);
    } else {
      auto [first, last] = links.equal_range(pid);
      for (auto it = first; it != last; ++it) children.push_back(it->second);
    }
    for (int child : children) {
      tree.push_back(child);
      pending.push_back(child);
    }
  }
  return tree;
}

struct Sample {
  long rssKib = 0;
  long pssKib = 0;
  int procs = 0;
};

Sample Measure(const std::vector<int>& tree, bool pss) {
  static const long pageKib = ::sysconf(_SC_PAGESIZE) / 1024;
  Sample s;
  for (int pid : tree) {
    const std::string base = "/proc/" + std::to_string(pid);
    // statm: size resident shared ... in pages.
    const std::string statm = ReadSmall(base + "/statm");
    const size_t space = statm.find(' ');
    if (space == std::string::npos) continue;
    const long rss = std::strtol(statm.c_str() + space + 1, nullptr, 10) * pageKib;
    // A zombie has no memory left and no smaps.
    if (rss == 0) continue;
    s.rssKib += rss;
    if (pss) s.pssKib += FieldKib(ReadSmall(base + "/smaps_rollup"), "Pss:");
    ++s.procs;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int everyMs = 20;
  bool pss = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
      everyMs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--pss") == 0) {
      pss = true;
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc || everyMs <= 0) {
    std::fprintf(stderr, "usage: tree_peak [--every MS] [--pss] -- COMMAND [ARGS...]\n");
    return 2;
  }

  // Helpers that outlive their parent are re-parented to us, so they stay in
  // the tree and are waited for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::fflush(stdout);
  const int64_t forkMono = MonoNs();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[i], argv + i);
    std::perror(argv[i]);
    _exit(127);
  }

  // Readable when the main process ends, so its exit is timed to the moment
  // rather than to the next sample.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  const int self = static_cast<int>(::getpid());
  Sample peak;
  long peakPss = 0;
  int maxProcs = 0;
  int status = 0;
  rusage usage {};
  bool mainDone = false;
  int64_t mainExit = 0;
  int64_t treeGone = 0;
  int leftOver = 0;
  // Once the main process has gone its helpers get this long to follow it.
  const int64_t graceNs = 10LL * 1000000000;
  timespec next {};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  while (true) {
    const std::vector<int> tree = Descendants(self);
    const Sample s = Measure(tree, pss);
    if (s.rssKib > peak.rssKib) peak.rssKib = s.rssKib;
    if (s.pssKib > peakPss) peakPss = s.pssKib;
    if (s.procs > maxProcs) maxProcs = s.procs;

    if (!mainDone && ::wait4(child, &status, WNOHANG, &usage) == child) {
      mainDone = true;
      mainExit = MonoNs();
    }
    // Reap re-parented helpers as they end.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (mainDone) {
      if (s.procs == 0) {
        treeGone = MonoNs();
        break;
      }
      if (MonoNs() - mainExit > graceNs) {
        leftOver = s.procs;
        treeGone = MonoNs();
        break;
      }
    }
    next.tv_nsec += static_cast<long>(everyMs) * 1000000;
    while (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    if (!mainDone && pidfd >= 0) {
      const int64_t waitNs = static_cast<int64_t>(next.tv_sec) * 1000000000 + next.tv_nsec - MonoNs();
      if (waitNs > 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        const timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        if (::ppoll(&pfd, 1, &timeout, nullptr) > 0 && ::wait4(child, &status, WNOHANG, &usage) == child) {
          mainDone = true;
          mainExit = MonoNs();
        }
      }
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  // Whatever is still there is not ours to leave running.
  for (int pid : Descendants(self)) ::kill(pid, SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }

  rusage self_usage {};
  ::getrusage(RUSAGE_SELF, &self_usage);
  const double samplerCpuMs = (self_usage.ru_utime.tv_sec + self_usage.ru_stime.tv_sec) * 1e3 +
                              (self_usage.ru_utime.tv_usec + self_usage.ru_stime.tv_usec) / 1e3;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf(
      "tree_peak exit=%d fork_mono_ns=%lld wall_ms=%.1f tree_gone_ms=%.1f peak_rss_kib=%ld peak_pss_kib=%ld "
      "max_procs=%d main_maxrss_kib=%ld left_over=%d sampler_cpu_ms=%.1f\n",
      code, static_cast<long long>(forkMono), (mainExit - forkMono) / 1e6, (treeGone - forkMono) / 1e6, peak.rssKib,
      peakPss, maxProcs, usage.ru_maxrss, leftOver, samplerCpuMs);
  return code;
}
