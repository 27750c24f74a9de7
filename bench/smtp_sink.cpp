// A small, fast SMTP server for the send benchmark: listens on loopback, answers every command at
// once and throws the message data away, so that a send is limited by the client alone.
//
//   smtp_sink [--keep FILE] [--slow-ms N]
//
// Prints the port it listens on as the first line of standard output, then serves until it is
// killed; one thread per connection. With --keep, the data of each message (dot-stuffing undone,
// without the final ".") replaces FILE once the message has ended, so that it can be checked.
// With --slow-ms, the answer to the end of the data comes N milliseconds late (a slow server).

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string gKeepPath;
int gSlowMs = 0;

// Writes all of text; false when the peer has gone.
bool SendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Undoes the dot-stuffing of message data that ends with its final "." line and writes it out.
void KeepMessage(const std::string& data) {
    std::string out;
    out.reserve(data.size());
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t end = data.find("\r\n", at);
        end = end == std::string::npos ? data.size() : end + 2;
        std::string_view line(data.data() + at, end - at);
        if (line == ".\r\n") break;
        if (!line.empty() && line[0] == '.') line.remove_prefix(1);
        out.append(line);
        at = end;
    }
    std::ofstream(gKeepPath, std::ios::binary | std::ios::trunc).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// One session: commands are answered line by line; in the data phase the bytes are scanned for
// the line "." (CR LF "." CR LF, or "." CR LF first in the data) and dropped.
void Serve(int fd) {
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string buffer(256 * 1024, '\0');
    std::string pending;  // an unfinished command line
    bool inData = false;
    char tail[4] = {'\0', '\0', '\r', '\n'};  // the last four data bytes; data starts a line
    std::string kept;
    if (!SendAll(fd, "220 sink ESMTP ready\r\n")) return;
    for (;;) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            if (inData) {
                // The end is an LF whose four bytes before are CR LF "." CR.
                std::size_t end = std::string_view::npos;
                for (std::size_t at = chunk.find('\n'); at != std::string_view::npos; at = chunk.find('\n', at + 1)) {
                    char before[4];
                    for (int k = 0; k < 4; ++k) {
                        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at) - 4 + k;
                        before[k] = i >= 0 ? chunk[static_cast<std::size_t>(i)] : tail[4 + i];
                    }
                    if (std::memcmp(before, "\r\n.\r", 4) == 0) {
                        end = at + 1;
                        break;
                    }
                }
                const std::size_t used = end == std::string_view::npos ? chunk.size() : end;
                if (!gKeepPath.empty()) kept.append(chunk.data(), used);
                // Slide the last four bytes along.
                for (std::size_t k = 0; k < 4; ++k) {
                    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(used) - 4 + static_cast<std::ptrdiff_t>(k);
                    tail[k] = i >= 0 ? chunk[static_cast<std::size_t>(i)] : tail[4 + i];
                }
                chunk.remove_prefix(used);
                if (end != std::string_view::npos) {
                    inData = false;
                    if (!gKeepPath.empty()) {
                        KeepMessage(kept);
                        kept.clear();
                    }
                    if (gSlowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gSlowMs));
                    if (!SendAll(fd, "250 2.0.0 Taken\r\n")) return;
                }
                continue;
            }
            const std::size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            pending.append(chunk.substr(0, lf + 1));
            chunk.remove_prefix(lf + 1);
            std::string verb = pending.substr(0, 4);
            for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pending.clear();
            std::string_view answer = "250 2.0.0 OK\r\n";
            bool quit = false;
            if (verb == "EHLO") {
                answer = "250-sink\r\n250-8BITMIME\r\n250 PIPELINING\r\n";
            } else if (verb == "DATA") {
                answer = "354 End data with <CR><LF>.<CR><LF>\r\n";
                inData = true;
                std::memcpy(tail, "\0\0\r\n", 4);
            } else if (verb == "QUIT") {
                answer = "221 2.0.0 Bye\r\n";
                quit = true;
            }
            if (!SendAll(fd, answer) || quit) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--keep") {
            gKeepPath = argv[i + 1];
        } else if (i + 1 < argc && option == "--slow-ms") {
            gSlowMs = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: smtp_sink [--keep FILE] [--slow-ms N]\n");
            return 2;
        }
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("smtp_sink");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(Serve, fd).detach();
    }
}
