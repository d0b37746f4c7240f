/*
 * Gives a descriptor one owner at a time: a move leaves -1 in the source, so the same descriptor
 * is not closed by two objects.
 */
#pragma once

#include <unistd.h>

#include <utility>

// An open file descriptor, closed when it goes.
class CFileDescriptor {
public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int descriptor) : fd(descriptor) {}
    ~CFileDescriptor() { Close(); }
    CFileDescriptor(CFileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor and keep -1.
        if (this != &other) {
            Close();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};
