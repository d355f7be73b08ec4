// Runs a command and writes one line "wall_s cpu_s maxrss_kib status user_s"
// to a file: monotonic wall time, user plus system time, peak resident
// memory and user time of the command and the children it waited for.
//
//   bench_time <result file> <command> [arguments...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_time <result file> <command> [arguments...]\n");
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_time: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("bench_time: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("bench_time: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror("bench_time: result file");
        return 2;
    }
    std::fprintf(out, "%.6f %.6f %ld %d %.6f\n", Seconds(end) - Seconds(start),
                 Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss, code, Seconds(usage.ru_utime));
    if (std::fclose(out) != 0) {
        std::perror("bench_time: result file");
        return 2;
    }
    return code;
}
