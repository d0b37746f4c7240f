#include "PinEntry.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <iostream>

#include "SlotHold.h"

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

void ReadPin(const char* prompt, std::string& pin) {
    pin.reserve(256);  // room enough that reading never leaves a copy behind in the heap
    const bool terminal =
        ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (terminal) {
        const CQuietTerminal quiet;
        std::cerr << prompt << std::flush;
        std::getline(std::cin, pin);
        std::cerr << "\n";
    } else {
        std::getline(std::cin, pin);
    }
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
}

std::optional<SecureBytes> UnlockWithPin(CTokenStore& store, CK_SLOT_ID slotId, bool asSo,
                                         std::string& pin, std::string& problem) {
    const ByteView pinBytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    const CSlotHold held(store, slotId);
    const VirtualToken* token = nullptr;
    CK_RV rv = CKR_DEVICE_ERROR;
    SecureBytes tokenKey;
    if (held.IsHeld() && store.Load(slotId, token) == StoreStatus::Ok) {
        VirtualToken counted = *token;
        PinRecord* record = asSo ? &counted.soPin : counted.userPin ? &*counted.userPin : nullptr;
        const std::uint32_t before = record ? record->failures : 0;
        rv = record ? CheckPin(*record, pinBytes, counted.PinFailureLimit(), tokenKey)
                    : CKR_USER_PIN_NOT_INITIALIZED;
        if (record && record->failures != before && !store.Save(counted)) rv = CKR_DEVICE_ERROR;
    }
    OPENSSL_cleanse(pin.data(), pin.size());
    const char* who = asSo ? "SO PIN" : "user PIN";
    switch (rv) {
        case CKR_OK:
            return tokenKey;
        case CKR_PIN_INCORRECT:
            problem = std::string("the ") + who + " is not right";
            break;
        case CKR_PIN_LOCKED:
            problem = std::string("the ") + who + " is locked after too many wrong tries; " +
                      (asSo ? SO_PIN_RECOVERY : USER_PIN_RECOVERY);
            break;
        case CKR_USER_PIN_NOT_INITIALIZED:
            problem = "slot " + std::to_string(slotId) + " has no user PIN";
            break;
        default:
            problem = held.IsHeld() && token != nullptr ? "the token key cannot be unwrapped"
                                                        : store.LastError();
    }
    return std::nullopt;
}
