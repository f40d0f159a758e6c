#pragma once
// A file descriptor closed by its owner, at the latest when the owner goes.

#include <unistd.h>

namespace zx8tool {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int taken) : fd(taken) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void Reset(int taken)
    {
        Close();
        fd = taken;
    }
    void Close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int Get() const { return fd; }

private:
    int fd = -1;
};

}  // namespace zx8tool
