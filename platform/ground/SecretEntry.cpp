#include "SecretEntry.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <iostream>

namespace {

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

}  // namespace

bool ReadSecret(const char* prompt, std::string& secret) {
    secret.reserve(256);  // room enough that reading never leaves a copy behind in the heap
    const bool terminal =
        ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (terminal) {
        const CQuietTerminal quiet;
        std::cerr << prompt << std::flush;
        std::getline(std::cin, secret);
        std::cerr << "\n";
    } else {
        std::getline(std::cin, secret);
    }
    const bool read = !std::cin.fail();
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return read;
}
