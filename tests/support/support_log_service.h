// The loopback stand-in for the support-log service (support_log_server.py)
// as a child process: its address, what it received, the reply it gives.
// It ends when the object goes away.
#pragma once

#include "tests/support/temp_files.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sktest {

class SupportLogService {
  public:
    SupportLogService() : dir_("supportsrv") {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            const std::string script = SKARVEL_SOURCE_DIR "/tests/support/support_log_server.py";
            const std::string d = dir_.path().string();
            execlp("python3", "python3", script.c_str(), d.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        FILE *f = fdopen(out[0], "r");
        if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
        if (f) fclose(f);
    }
    ~SupportLogService() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            for (int i = 0; i < 100; i++) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                usleep(20000);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return port_ > 0; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_reply(const std::string &body) { std::ofstream(dir_.path() / "reply") << body; }
    // One line per received file part: "<path> <part name> <file name> <stored at>".
    std::vector<std::vector<std::string>> requests() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(dir_.path() / "requests.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::vector<std::string> fields;
            std::string f;
            while (s >> f) fields.push_back(f);
            out.push_back(fields);
        }
        return out;
    }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace sktest
