#include "SecretEntry.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <iostream>

namespace {

// Longer than any PIN or password an operator types; a longer line is refused, not cut.
constexpr std::size_t MAX_LINE_CHARS = 1024;

enum class LineOutcome { Line, End, TooLong };

termios savedTerminal{};

// A signal that ends the tool at the prompt must not leave the operator's terminal without echo.
extern "C" void RestoreEchoAndDie(int signalNumber) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Echo off for its lifetime, restored on return and on the signals that end a prompt.
class CQuietTerminal {
public:
    static constexpr std::array<int, 4> SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    CQuietTerminal() {
        struct sigaction restore {};
        restore.sa_handler = RestoreEchoAndDie;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
            ::sigaction(SIGNALS[i], &restore, &previous[i]);
        }
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~CQuietTerminal() {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
            ::sigaction(SIGNALS[i], &previous[i], nullptr);
        }
    }
    CQuietTerminal(const CQuietTerminal&) = delete;
    CQuietTerminal& operator=(const CQuietTerminal&) = delete;

private:
    std::array<struct sigaction, SIGNALS.size()> previous{};
};

// One line from standard input with read(2), a byte at a time: nothing past the newline is taken,
// and no stdio buffer keeps a copy of what was typed. The line goes into line's reserved room, so
// growing it never leaves a copy behind in the heap.
LineOutcome ReadRawLine(std::string& line) {
    OPENSSL_cleanse(line.data(), line.size());
    line.clear();
    line.reserve(MAX_LINE_CHARS);
    bool tooLong = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line.empty() && !tooLong ? LineOutcome::End : LineOutcome::Line;
        if (c == '\n') break;
        if (line.size() < MAX_LINE_CHARS) {
            line.push_back(c);
        } else {
            tooLong = true;
        }
        OPENSSL_cleanse(&c, sizeof(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (tooLong) {
        OPENSSL_cleanse(line.data(), line.size());
        line.clear();
        return LineOutcome::TooLong;
    }
    return LineOutcome::Line;
}

}  // namespace

bool ReadSecret(const char* prompt, std::string& secret) {
    const bool terminal =
        ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    LineOutcome outcome = LineOutcome::End;
    if (terminal) {
        const CQuietTerminal quiet;
        std::cerr << prompt << std::flush;
        outcome = ReadRawLine(secret);
        std::cerr << "\n";
    } else {
        outcome = ReadRawLine(secret);
    }
    return outcome == LineOutcome::Line;
}

bool ReadSecret(const char* prompt, CSecretText& secret) {
    std::string line;
    const bool read = ReadSecret(prompt, line);
    secret = line;
    OPENSSL_cleanse(line.data(), line.size());
    return read;
}

bool ReadAnswer(std::string& answer) {
    return ReadRawLine(answer) == LineOutcome::Line;
}
