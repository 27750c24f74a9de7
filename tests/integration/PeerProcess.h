#pragma once

// A peer program (a Python server script) run by a test: started with a pipe on its standard input
// and output, it prints "PORT <n>" once it listens on loopback; closing its input ends it.

#include <string>
#include <vector>

namespace integration {

class PeerProcess {
public:
    // Runs Debian's python3 with the script (a file of this folder) and the arguments; waits up to
    // 30 s for its port. Throws std::runtime_error when it does not start.
    PeerProcess(const std::string& script, const std::vector<std::string>& args);
    // Closes the input and waits for the end (killing the program after 10 s).
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int Port() const { return port_; }
    // Closes the input and waits for the program to end; its exit status.
    int Finish();

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int port_ = 0;
    int status_ = -1;
};

// A fresh folder under the test sandbox; removed by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    // The file's content, or "" when it cannot be read.
    std::string Read(const std::string& name) const;
    void Write(const std::string& name, const std::string& text) const;
    bool Exists(const std::string& name) const;

private:
    std::string path_;
};

// Runs Debian's python3 with a script of this folder and the arguments; its exit status (0 = success)
// and, in *output, what it printed.
int RunPythonScript(const std::string& script, const std::vector<std::string>& args, std::string* output);

// Points HOME, TMPDIR and the XDG folders at a sandbox of the test program (once).
void UseSandbox();

}  // namespace integration
